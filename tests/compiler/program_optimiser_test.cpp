/*
 * Checks the peephole optimiser. Each emit may rewrite the instructions in the current window, and
 * labels (`currentAddress`), HALT, RETURN, jumps, calls and placeholders end that window. For each
 * numbered rule, the tests check that it fires, that it does not fire across a label, and that it
 * leaves the code exactly as emitted when switched off. Folding is compared with the interpreter,
 * and rewritten instructions keep their source positions. `pushLabels` and `popLabels` restore the
 * window. An environment variable turns optimisation off for a fresh process.
 */
#include "compiler/program.h"
#include "model/exceptions.h"

#include "compiler/program_fixture.h"

#include <cstdlib>
#include <string>

using compiler::Program;
using compiler::VariableTable;

using namespace program_test;

namespace
{
    using P = Program;
    using Words = std::vector<int32_t>;

    // The fixture constructor builds its program with optimising off; this turns it on for that
    // same program.
    struct OptimiserTest : ProgramTest
    {
        OptimiserTest() { program->setOptimising(true); }
    };

    // The rule text starts with the rule's number, and SCOPED_TRACE shows it when a case fails.
    struct RuleCase
    {
        const char* rule;
        std::vector<Instruction> emitted;
        Words expected;  ///< the code words left
    };

    /// Every rule with a case that fires and one that must not, most of
    /// them because a label lies between the instructions.
    TEST_F(OptimiserTest, EveryRuleFiresOnlyWithinTheWindow)
    {
        // Worked examples of the cases. In "1 fold", 2 + 3 becomes 5, then 5 * 4 becomes 20. In "4
        // then 12", rule 4 makes LID SEVEN and rule 12 makes PUSH 7. In "9 array", 10 + 2 * 2
        // gives 14; with a LID base, only the offset 4 is computed. "6 plus 0" still fires because
        // its label lies before the PUSH 0 the rule needs. Shifts are never folded, even with a
        // valid count.
        const std::vector<RuleCase> cases = {
            {"1 fold", {{P::PUSH, 2}, {P::PUSH, 3}, {P::PLUS}, {P::PUSH, 4}, {P::MULT}}, {P::PUSH, 20}},
            {"1 label", {{P::PUSH, 2}, {LABEL}, {P::PUSH, 3}, {P::PLUS}}, {P::PUSH, 2, P::PUSH, 3, P::PLUS}},
            {"1 never div", {{P::PUSH, 1}, {P::PUSH, 0}, {P::DIV}}, {P::PUSH, 1, P::PUSH, 0, P::DIV}},
            {"1 never shifts", {{P::PUSH, 1}, {P::PUSH, 3}, {P::BLSH}}, {P::PUSH, 1, P::PUSH, 3, P::BLSH}},
            {"2 swap", {{P::PUSH, 9}, {P::LID, A}, {P::SWAP}}, {P::LID, A, P::PUSH, 9}},
            {"2 label", {{P::PUSH, 9}, {LABEL}, {P::LID, A}, {P::SWAP}}, {P::PUSH, 9, P::LID, A, P::SWAP}},
            {"3 not not",
             {{P::LID, A}, {P::LID, B}, {P::LT}, {P::NOT}, {P::NOT}},
             {P::LID, A, P::LID, B, P::LT}},
            {"3 not after plus",
             {{P::LID, A}, {P::LID, B}, {P::PLUS}, {P::NOT}, {P::NOT}},
             {P::LID, A, P::LID, B, P::PLUS, P::NOT, P::NOT}},
            {"3 label",
             {{P::LID, A}, {P::LID, B}, {P::EQ}, {LABEL}, {P::NOT}, {P::NOT}},
             {P::LID, A, P::LID, B, P::EQ, P::NOT, P::NOT}},
            {"4 push load", {{P::PUSH, A}, {P::LOAD}}, {P::LID, A}},
            {"4 then 12", {{P::PUSH, SEVEN}, {P::LOAD}}, {P::PUSH, 7}},
            {"4 label", {{P::PUSH, A}, {LABEL}, {P::LOAD}}, {P::PUSH, A, P::LOAD}},
            {"5 uminus", {{P::PUSH, 5}, {P::UMINUS}}, {P::PUSH, -5}},
            {"5 uminus wraps", {{P::PUSH, INT_MIN}, {P::UMINUS}}, {P::PUSH, INT_MIN}},
            {"5 not 0", {{P::PUSH, 0}, {P::NOT}}, {P::PUSH, 1}},
            {"5 not 3", {{P::PUSH, 3}, {P::NOT}}, {P::PUSH, 0}},
            {"5 label", {{P::PUSH, 5}, {LABEL}, {P::UMINUS}}, {P::PUSH, 5, P::UMINUS}},
            {"6 plus 0", {{P::LID, A}, {LABEL}, {P::PUSH, 0}, {P::PLUS}}, {P::LID, A}},
            {"6 plus 1", {{P::LID, A}, {P::PUSH, 1}, {P::PLUS}}, {P::LID, A, P::PUSH, 1, P::PLUS}},
            {"6 label", {{P::LID, A}, {P::PUSH, 0}, {LABEL}, {P::PLUS}}, {P::LID, A, P::PUSH, 0, P::PLUS}},
            {"7 mult 1", {{P::LID, A}, {P::PUSH, 1}, {P::MULT}}, {P::LID, A}},
            {"7 mult 0", {{P::LID, A}, {P::PUSH, 0}, {P::MULT}}, {P::LID, A, P::PUSH, 0, P::MULT}},
            {"7 label", {{P::LID, A}, {P::PUSH, 1}, {LABEL}, {P::MULT}}, {P::LID, A, P::PUSH, 1, P::MULT}},
            {"8 load store",
             {{P::PUSH, B}, {P::LID, S}, {P::LOAD}, {P::STORE}},
             {P::PUSH, B, P::LID, S, P::ASSIGNN, 1}},
            {"8 label",
             {{P::PUSH, B}, {P::LID, S}, {P::LOAD}, {LABEL}, {P::STORE}},
             {P::PUSH, B, P::LID, S, P::LOAD, P::STORE}},
            {"9 array", {{P::PUSH, 10}, {P::PUSH, 2}, {P::ARRAY, 3, 2}}, {P::PUSH, 14}},
            {"9 array of lid",
             {{P::LID, A}, {P::PUSH, 2}, {P::ARRAY, 3, 2}},
             {P::LID, A, P::PUSH, 4, P::PLUS}},
            {"9 out of range",
             {{P::PUSH, 10}, {P::PUSH, 3}, {P::ARRAY, 3, 2}},
             {P::PUSH, 10, P::PUSH, 3, P::ARRAY, 3, 2}},
            {"9 negative",
             {{P::PUSH, 10}, {P::PUSH, -1}, {P::ARRAY, 3, 2}},
             {P::PUSH, 10, P::PUSH, -1, P::ARRAY, 3, 2}},
            {"9 label",
             {{P::PUSH, 10}, {P::PUSH, 2}, {LABEL}, {P::ARRAY, 3, 2}},
             {P::PUSH, 10, P::PUSH, 2, P::ARRAY, 3, 2}},
            {"10 copy", {{P::PUSH, 3}, {P::COPY}}, {P::PUSH, 3, P::PUSH, 3}},
            {"10 label", {{P::PUSH, 3}, {LABEL}, {P::COPY}}, {P::PUSH, 3, P::COPY}},
            {"11 loadN storeN", {{P::LID, S}, {P::LOADN, 3}, {P::STOREN, 3}}, {P::LID, S, P::ASSIGNN, 3}},
            {"11 other count",
             {{P::LID, S}, {P::LOADN, 3}, {P::STOREN, 2}},
             {P::LID, S, P::LOADN, 3, P::STOREN, 2}},
            {"11 label",
             {{P::LID, S}, {P::LOADN, 3}, {LABEL}, {P::STOREN, 3}},
             {P::LID, S, P::LOADN, 3, P::STOREN, 3}},
            {"12 constant", {{P::LID, SEVEN}}, {P::PUSH, 7}},
            {"12 clock", {{P::LID, CLOCK}}, {P::PUSH, 2}},
            {"12 integer", {{P::LID, A}}, {P::LID, A}},
            {"12 static", {{P::LID, S}}, {P::LID, S}},
            {"13 loadN 1", {{P::LID, S}, {P::LOADN, 1}}, {P::LID, S, P::LOAD}},
            {"13 then 4", {{P::PUSH, B}, {P::LOADN, 1}}, {P::LID, B}},
            {"13 loadN 2", {{P::LID, S}, {P::LOADN, 2}}, {P::LID, S, P::LOADN, 2}},
            {"14 storeN 1", {{P::LID, S}, {P::LID, A}, {P::STOREN, 1}}, {P::LID, S, P::LID, A, P::STORE}},
            {"14 storeN 2", {{P::LID, S}, {P::STOREN, 2}}, {P::LID, S, P::STOREN, 2}},
            {"halt ends the window", {{P::PUSH, 3}, {P::HALT}, {P::NOT}}, {P::PUSH, 3, P::HALT, P::NOT}},
            {"return ends the window",
             {{P::PUSH, 3}, {P::RETURN}, {P::COPY}},
             {P::PUSH, 3, P::RETURN, P::COPY}},
            {"jumps stay",
             {{P::PUSH, 0}, {P::JMPZ, 0}, {P::PUSH, 0}, {P::JMP, 0}},
             {P::PUSH, 0, P::JMPZ, 0, P::PUSH, 0, P::JMP, 0}},
            {"call stays", {{P::PUSH, SEVEN}, {P::CALL}, {P::NOP}}, {P::PUSH, SEVEN, P::CALL, P::NOP}},
        };
        // Each case starts a fresh program. `k` counts only real instructions, so positions follow
        // the fixture's (10k, 10k + 5) scheme.
        for (const RuleCase& c : cases) {
            SCOPED_TRACE(c.rule);
            program = new Program(table);
            program->setOptimising(true);
            int32_t k = 0;
            for (const Instruction& i : c.emitted) {
                if (i.opcode == LABEL) {
                    program->currentAddress();
                } else {
                    program->emit(10 * k, 10 * k + 5, i.opcode, i.operand, i.second);
                    ++k;
                }
            }
            EXPECT_EQ(c.expected, program->getCode());

            // Switched off, the code holds exactly what was emitted.
            program = new Program(table);
            program->setOptimising(false);
            // Builds the expected words by hand: the opcode, then as many operand words as
            // `operandCount` reports, first `operand` and then `second`.
            Words emitted;
            for (const Instruction& i : c.emitted) {
                if (i.opcode != LABEL) {
                    program->emit(0, 0, i.opcode, i.operand, i.second);
                    emitted.push_back(i.opcode);
                    for (uint32_t n = 0; n < Program::operandCount(i.opcode); ++n) {
                        emitted.push_back(n == 0 ? i.operand : i.second);
                    }
                }
            }
            EXPECT_EQ(emitted, program->getCode());
        }
    }

    /// The folder computes as the interpreter does, wrapping included.
    TEST_F(OptimiserTest, FoldingAgreesWithTheInterpreter)
    {
        const int32_t values[] = {0, 1, -1, 2, 7, -7, INT_MAX, INT_MIN, 65536};
        // DIV, MOD, BLSH and BRSH are left out because rule 1 never folds them.
        const int32_t operators[] = {P::PLUS, P::MULT, P::BAND, P::BOR, P::BXOR, P::AND,
                                     P::LT,   P::LE,   P::EQ,   P::MIN, P::MAX};
        // The plain program runs the same three instructions plus HALT. `run` returns the top
        // slot, so `getStack()[top]` is the interpreter's result.
        base::Ref<Program> plain = new Program(table);
        plain->setOptimising(false);
        for (int32_t op : operators) {
            for (int32_t x : values) {
                for (int32_t y : values) {
                    // The optimised program is emptied and reused. After folding, it must be a
                    // single PUSH (two words) whose operand at address 1 holds the result.
                    program->truncate(0);
                    program->emit(0, 0, P::PUSH, x);
                    program->emit(0, 0, P::PUSH, y);
                    program->emit(0, 0, op);
                    ASSERT_EQ(2u, program->size()) << op;
                    plain->truncate(0);
                    plain->emit(0, 0, P::PUSH, x);
                    plain->emit(0, 0, P::PUSH, y);
                    plain->emit(0, 0, op);
                    plain->emit(0, 0, P::HALT);
                    EXPECT_EQ(plain->getStack()[plain->run(nullptr, 0)], program->at(1))
                        << "opcode " << op << " on " << x << ", " << y;
                }
            }
        }
    }

    TEST_F(OptimiserTest, RewritesKeepPositions)
    {
        // Rule 2 leaves the positions at their addresses; re-emitted
        // instructions take the position of the instruction they replace.
        emit({{P::PUSH, 9}, {P::LID, A}, {P::SWAP}});
        // Rule 2 rewrote the words, but each address keeps its position: address 0 still has PUSH
        // 9's (0, 5), and address 2 has LID A's (10, 15).
        EXPECT_EQ(Words({P::LID, A, P::PUSH, 9}), program->getCode());
        EXPECT_EQ(std::make_pair(0, 5), program->getPosition(0));
        EXPECT_EQ(std::make_pair(10, 15), program->getPosition(2));

        program->truncate(0);
        // After the truncation, `currentAddress` empties the window, so the new code has no
        // earlier instructions to combine with.
        program->currentAddress();
        emit({{P::LID, B}, {P::LID, SEVEN}});
        // LID SEVEN, emitted second, becomes PUSH 7 at address 2. Both of its words take that
        // instruction's position, (10, 15).
        EXPECT_EQ(Words({P::LID, B, P::PUSH, 7}), program->getCode());
        EXPECT_EQ(std::make_pair(10, 15), program->getPosition(2));
        EXPECT_EQ(std::make_pair(10, 15), program->getPosition(3));
        EXPECT_EQ(std::vector<uint32_t>({0, 2}), program->getWindow());
    }

    TEST_F(OptimiserTest, PoppedLabelsRestoreTheWindowAcrossAConstant)
    {
        // PUSH 2 at address 0 is in the window when `pushLabels` saves it. The mark it returns is
        // the code size, 2.
        emit({{P::PUSH, 2}});
        const uint32_t mark = program->pushLabels();
        emit({{P::PUSH, 5}, {P::HALT}});
        // `popLabels` drops everything emitted after the mark and restores the saved window. PUSH
        // 3 and PLUS then fold with PUSH 2 into PUSH 5.
        program->popLabels(mark);
        emit({{P::PUSH, 3}, {P::PLUS}});
        EXPECT_EQ(Words({P::PUSH, 5}), program->getCode())
            << "push 2 and push 3 fold across the removed code";

        emit({{P::LID, A}, {P::PUSH, 0}});
        // PUSH 5, LID A and PUSH 0 take addresses 0 to 5, so the first placeholder is at 6.
        // Because the window restarts there, rule 6 cannot remove PUSH 0 and PLUS across the NOPs.
        const uint32_t placeholders = program->emitPlaceholders(0, 0, 2);
        emit({{P::PLUS}});
        EXPECT_EQ(Words({P::PUSH, 5, P::LID, A, P::PUSH, 0, P::NOP, P::NOP, P::PLUS}), program->getCode())
            << "placeholders start a new window";
        EXPECT_EQ(6u, placeholders);
    }

    // Trace: B loads 2, plus 0 gives 2. C := 7 * 1 leaves C, which loads 7, so the sum is 9. A
    // copy of 9 is compared by `9 < 9`, giving 0. The two NOTs keep the 0, which is added for a
    // final 9.
    TEST_F(OptimiserTest, OptimisedCodeComputesTheSameValues)
    {
        // (element 1 of an array at a) + 0, then c := 7 * 1 added, and a test added.
        const std::vector<Instruction> code = {
            {P::PUSH, A}, {P::PUSH, 1},     {P::ARRAY, 4, 1}, {P::LOAD},    {P::PUSH, 0}, {P::PLUS},
            {P::PUSH, C}, {P::PUSH, SEVEN}, {P::LOAD},        {P::PUSH, 1}, {P::MULT},    {P::STORE},
            {P::LOAD},    {P::PLUS},        {P::COPY},        {P::PUSH, 9}, {P::LT},      {P::NOT},
            {P::NOT},     {P::PLUS},        {P::HALT}};
        std::vector<int32_t> results;
        for (bool optimising : {false, true}) {
            program = new Program(table);
            program->setOptimising(optimising);
            for (const Instruction& i : code) {
                program->emit(0, 0, i.opcode, i.operand, i.second);
            }
            state.integers = {1, 2, 3, 4};
            results.push_back(program->getStack()[program->run(&state, 0)]);
            // Both runs must perform the store, whether or not the optimiser rewrote it.
            EXPECT_EQ(7, state.integers[C]);
        }
        EXPECT_EQ(2 + 7 + 0, results[0]);
        EXPECT_EQ(results[0], results[1]);
    }

    // The threadsafe death-test style re-runs the test binary for each EXPECT_EXIT. Each child is
    // then a fresh process that reads the variable as it was set at that moment. The child reports
    // its check through its exit code.
    TEST(OptimiserEnvironment, PresenceOfTheSwitchDisablesTheOptimiser)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // A fresh process reads the switch on its first Program.
        setenv("ZALMIR_DISABLE_OPTIMISER", "", 1);
        // The switch is present with an empty value. Unfolded, the code is two PUSHes (two words
        // each) and a PLUS (one word), giving 5 words.
        EXPECT_EXIT(
            {
                base::Ref<Program> program = new Program(new VariableTable());
                program->emit(0, 0, P::PUSH, 2);
                program->emit(0, 0, P::PUSH, 3);
                program->emit(0, 0, P::PLUS);
                std::exit(program->size() == 5 && !program->isOptimising() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        // With the variable gone, nothing calls `setOptimising`, yet the three instructions still
        // fold into one two-word PUSH.
        unsetenv("ZALMIR_DISABLE_OPTIMISER");
        EXPECT_EXIT(
            {
                base::Ref<Program> program = new Program(new VariableTable());
                program->emit(0, 0, P::PUSH, 2);
                program->emit(0, 0, P::PUSH, 3);
                program->emit(0, 0, P::PLUS);
                std::exit(program->size() == 2 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
