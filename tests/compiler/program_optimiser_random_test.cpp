/*
 * Checks that the optimiser never changes a program's observable behaviour. A seeded generator
 * builds random code that leaves one value on the stack, and it sprinkles in labels. Each program
 * runs twice: once emitted plainly and once through the optimiser, each time with fresh cells and
 * state. The runs are compared on the error message, the final stack, and the integer and meta
 * cells. On any mismatch the seed and both code listings are reported.
 */
#include "compiler/program.h"
#include "model/exceptions.h"

#include "compiler/program_fixture.h"

#include <climits>
#include <random>
#include <string>

using model::CannotEvaluateExpression;

using compiler::Program;
using compiler::Variable;

using namespace program_test;

namespace
{
    using P = Program;

    /// Random straight-line code with random labels: the optimiser must not
    /// change what it computes, what it changes or how it fails.
    struct Generator
    {
        // A fixed seed makes each seed number reproduce the same program, so a failing seed can be
        // replayed.
        std::mt19937 random;
        std::vector<Instruction> code;

        explicit Generator(uint32_t seed) : random(seed) {}
        // Returns a value in [0, n) taken from the generator's raw output modulo n.
        int32_t pick(int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); }
        // In one case out of six, puts a LABEL before the instruction. At emit time this calls
        // `currentAddress`, which ends the optimiser's window. Rules are then exercised with and
        // without their earlier instructions in view.
        void add(Instruction i)
        {
            if (pick(6) == 0) {
                code.push_back({LABEL});
            }
            code.push_back(i);
        }
        // The pool includes INT_MIN and INT_MAX to trigger wrapping, 0 to trigger division-by-zero
        // errors, and shift counts of 31, 32 and 33. The opcode tests show the counts there are
        // taken modulo 32.
        int32_t constant()
        {
            static const int32_t values[] = {0, 1, -1, 2, 3, 5, 7, -4, INT_MIN, INT_MAX, 31, 32, 33};
            return values[pick(13)];
        }
        /// Code that leaves one more value on the stack.
        void value(int depth)
        {
            // DIV and MOD are included, so a zero divisor makes both runs fail. Their error
            // messages must then match.
            static const int32_t binary[] = {P::PLUS, P::MULT, P::DIV,  P::MOD,  P::BAND,
                                             P::BOR,  P::BXOR, P::BLSH, P::BRSH, P::AND,
                                             P::LT,   P::LE,   P::EQ,   P::MIN,  P::MAX};
            // Past depth 3, only the leaf cases 0 to 2 can be picked, which bounds the recursion.
            // Below that, both 3 and 4 choose a binary operator, giving it twice the weight.
            const int choice = depth > 3 ? pick(3) : pick(12);
            switch (choice) {
            case 0:
                add({P::PUSH, constant()});
                break;
            case 1:
                // SEVEN and CLOCK are cells the optimiser turns into constant pushes; A to D and
                // META still have to be read at run time.
                add({P::LID, std::vector<int32_t>{A, B, C, D, SEVEN, CLOCK, META}[pick(7)]});
                break;
            case 2:
                // A PUSH of a cell index followed by LOAD is the pair that rule 4 rewrites into
                // LID.
                add({P::PUSH, std::vector<int32_t>{A, B, SEVEN, CLOCK}[pick(4)]});
                add({P::LOAD});
                break;
            case 3:
            case 4:
                value(depth + 1);
                value(depth + 1);
                add({binary[pick(15)]});
                break;
            case 5:
                value(depth + 1);
                add({pick(2) == 0 ? P::UMINUS : P::NOT});
                break;
            case 6:
                value(depth + 1);
                add({P::COPY});
                add({binary[pick(15)]});
                break;
            case 7:
                value(depth + 1);
                value(depth + 1);
                add({P::SWAP});
                add({binary[pick(15)]});
                break;
            // ARRAY 4, 1 indexes four one-word cells starting at the base. `pick(6) - 1` gives -1
            // to 4, so -1 and 4 fail with "Index out of range". Index 2 gives A + 2 = C, which
            // loads 3.
            case 8:  // an element of the cells a to d
                add({P::PUSH, A});
                if (pick(2) == 0) {
                    add({P::PUSH, pick(6) - 1});
                } else {
                    value(depth + 1);
                }
                add({P::ARRAY, 4, 1});
                add({P::LOAD});
                break;
            // LOADN pushes n consecutive cells from A. The n - 1 binary operators then fold them
            // back to a single value.
            case 9: {  // loadN then combine
                const int32_t n = 1 + pick(3);
                add({P::PUSH, A});
                add({P::LOADN, n});
                for (int32_t k = 1; k < n; ++k) {
                    add({binary[pick(15)]});
                }
                break;
            }
            // STORE leaves the target address on the stack, so LOAD reads back the stored value. A
            // stored value outside the cell's range makes both runs fail with "Assignment is out
            // of range". Examples are 11 into A, or anything above 5 into S.
            case 10:  // a store, then the stored cell's value
                add({P::PUSH, std::vector<int32_t>{A, B, S, META}[pick(4)]});
                if (pick(2) == 0) {
                    add({P::PUSH, std::vector<int32_t>{C, D, T}[pick(3)]});
                    add({P::LOAD});
                } else {
                    value(depth + 1);
                }
                add({P::STORE});
                add({P::LOAD});
                break;
            // Both forms copy n cells starting at C into the cells starting at A, and leave A's
            // index for LOAD. Rule 11 turns the LOADN/STOREN pair into the ASSIGNN form.
            default: {  // a block copy, then the first copied cell
                const int32_t n = 1 + pick(2);
                add({P::PUSH, A});
                add({P::PUSH, C});
                if (pick(2) == 0) {
                    add({P::LOADN, n});
                    add({P::STOREN, n});
                } else {
                    add({P::ASSIGNN, n});
                }
                add({P::LOAD});
                break;
            }
            }
            // In one case out of eight, adds a value and pops it. Any stores inside that value
            // still happen, so the optimiser must keep them even though the result is discarded.
            if (pick(8) == 0) {
                value(depth + 1);
                add({P::POP});
            }
        }
    };

    // `code` holds the emitted words as text only for failure messages; it is not compared.
    struct Outcome
    {
        std::string error;
        std::vector<int32_t> stack;
        std::vector<int32_t> integers;
        std::vector<int32_t> metas;
        std::string code;
    };

    struct RandomOptimiserTest : ProgramTest
    {
        // Truncating at S and re-adding S, T, META and BROKEN in the fixture's order keeps their
        // indices at 6 to 9. Every run thus starts from the same cell values.
        Outcome runOnce(const std::vector<Instruction>& code, bool optimising)
        {
            // Fresh static cells for every run.
            table->truncate(S);
            table->addStatic("s", 0, 5);
            table->addStatic("t", 0, 1);
            table->addMeta(0);
            table->add(new Variable());
            program = new Program(table);
            program->setOptimising(optimising);
            for (const Instruction& i : code) {
                if (i.opcode == LABEL) {
                    program->currentAddress();
                } else {
                    program->emit(0, 0, i.opcode, i.operand, i.second);
                }
            }
            // The generated code ends without a halt, so one is appended before running.
            program->emit(0, 0, P::HALT);
            state.integers = {1, 2, 3, 4};
            state.metas = {0};
            Outcome outcome;
            for (int32_t w : program->getCode()) {
                outcome.code += std::to_string(w) + " ";
            }
            // Only evaluation errors are caught and recorded. A Bug escapes and fails the test.
            try {
                outcome.stack = stackOf(program->run(&state, 0));
            } catch (const CannotEvaluateExpression& e) {
                outcome.error = e.what();
            }
            outcome.integers = state.integers;
            outcome.metas = state.metas;
            return outcome;
        }
    };

    // Runs 3000 seeds. The ASSERTs stop at the first seed whose runs differ, so only that seed's
    // listings are printed.
    TEST_F(RandomOptimiserTest, OptimisedCodeBehavesAsTheCodeEmitted)
    {
        for (uint32_t seed = 1; seed <= 3000; ++seed) {
            Generator generator(seed);
            generator.value(0);
            const Outcome plain = runOnce(generator.code, false);
            const Outcome optimised = runOnce(generator.code, true);
            ASSERT_EQ(plain.error, optimised.error) << "seed " << seed << "\n"
                                                    << plain.code << "\n"
                                                    << optimised.code;
            ASSERT_EQ(plain.stack, optimised.stack) << "seed " << seed << "\n"
                                                    << plain.code << "\n"
                                                    << optimised.code;
            ASSERT_EQ(plain.integers, optimised.integers) << "seed " << seed;
            ASSERT_EQ(plain.metas, optimised.metas) << "seed " << seed;
        }
    }
}
