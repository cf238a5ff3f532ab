/*
 * Checks the stack interpreter and the bookkeeping of emit. The tests cover each opcode's stack
 * and cell effect, and wrapping and edge arithmetic. They check runtime error messages, which
 * carry the failing instruction's position, and cells left changed by a partial store. Also
 * covered: HALT, jumps, and call/return frames. Recursion overflowing the stack, `cexpr` tests on
 * a DBM zone, runs without a state, and bad opcodes are checked too. The push estimate that sizes
 * the stack and the label window round it out. The fixture's program has optimising off, so the
 * code runs as emitted.
 */
#include "compiler/program_expression.h"
#include "dbm/bound.h"
#include "model/exceptions.h"
#include "model/symbolic_state.h"
#include "model/system.h"

#include "compiler/program_fixture.h"

#include <new>
#include <string>
#include <tuple>

using model::Bug;
using model::CannotEvaluateExpression;
using model::Expression;
using model::SymbolicState;
using model::System;

using compiler::Program;
using compiler::ProgramExpression;

using namespace program_test;

namespace
{
    /// A view without a symbolic state.
    struct PlainState : model_test::TestState
    {
        // With no symbolic state, `cexpr` evaluates to 1, as the zone test checks.
        SymbolicState* getSymbolicState() override { return nullptr; }
    };

    struct OpcodeCase
    {
        std::vector<int32_t> before;         ///< pushed first, deepest first
        Instruction instruction;             ///< the instruction under test
        std::vector<int32_t> after;          ///< the stack after it, deepest first
        std::vector<int32_t> integers = {};  ///< a, b, c, d after it (empty: unchanged)
    };

    using P = Program;

    TEST_F(ProgramTest, EveryOpcodeHasItsStackEffect)
    {
        // Edge cases the interpreter must keep. LOADN with a count of 0 or below pops the address
        // and pushes nothing. 65536 * 65536 wraps to 0. DIV truncates toward zero, and MOD takes
        // the dividend's sign. INT_MIN / -1 gives INT_MIN, and INT_MIN % -1 gives 0. Shift counts
        // are taken modulo 32, and BRSH keeps the sign. STOREN fills cells from the deepest value.
        // ASSIGNN copies from the top address to the deeper one. COMPAREN stops at the first
        // unequal pair.
        const std::vector<OpcodeCase> cases = {
            {{}, {P::PUSH, 5}, {5}},
            {{9, B}, {P::LOAD}, {9, 2}},
            {{9, B}, {P::LOADN, 3}, {9, 2, 3, 4}},
            {{9, B}, {P::LOADN, 0}, {9}},
            {{9, B}, {P::LOADN, -1}, {9}},
            {{}, {P::LID, C}, {3}},
            {{}, {P::LID, SEVEN}, {7}},
            {{}, {P::LID, CLOCK}, {2}},
            {{}, {P::LID, META}, {0}},
            {{3, 4}, {P::PLUS}, {7}},
            {{INT_MAX, 1}, {P::PLUS}, {INT_MIN}},
            {{-3, 4}, {P::MULT}, {-12}},
            {{65536, 65536}, {P::MULT}, {0}},
            {{INT_MIN, -1}, {P::MULT}, {INT_MIN}},
            {{7, 2}, {P::DIV}, {3}},
            {{-7, 2}, {P::DIV}, {-3}},
            {{INT_MIN, -1}, {P::DIV}, {INT_MIN}},
            {{-7, 2}, {P::MOD}, {-1}},
            {{7, -2}, {P::MOD}, {1}},
            {{INT_MIN, -1}, {P::MOD}, {0}},
            {{12, 10}, {P::BAND}, {8}},
            {{12, 10}, {P::BOR}, {14}},
            {{12, 10}, {P::BXOR}, {6}},
            {{1, 32}, {P::BLSH}, {1}},
            {{1, 33}, {P::BLSH}, {2}},
            {{1, 31}, {P::BLSH}, {INT_MIN}},
            {{-1, 4}, {P::BLSH}, {-16}},
            {{-8, 1}, {P::BRSH}, {-4}},
            {{INT_MIN, 31}, {P::BRSH}, {-1}},
            {{16, 2}, {P::BRSH}, {4}},
            {{5, 32}, {P::BRSH}, {5}},
            {{2, 3}, {P::AND}, {1}},
            {{0, 3}, {P::AND}, {0}},
            {{3, 0}, {P::AND}, {0}},
            {{1, 2}, {P::LT}, {1}},
            {{2, 2}, {P::LT}, {0}},
            {{2, 2}, {P::LE}, {1}},
            {{3, 2}, {P::LE}, {0}},
            {{-2, -2}, {P::EQ}, {1}},
            {{2, 3}, {P::EQ}, {0}},
            {{-1, 2}, {P::MIN}, {-1}},
            {{-1, 2}, {P::MAX}, {2}},
            {{B, 9}, {P::STORE}, {B}, {1, 9, 3, 4}},
            {{B, 8, -8}, {P::STOREN, 2}, {B}, {1, 8, -8, 4}},
            {{B}, {P::STOREN, 0}, {B}, {1, 2, 3, 4}},
            {{C, A}, {P::ASSIGNN, 2}, {C}, {1, 2, 1, 2}},
            {{D, -6}, {P::INCREMENT}, {D}, {1, 2, 3, -2}},
            {{A, A}, {P::COMPAREN, 1}, {1}},
            {{A, B}, {P::COMPAREN, 2}, {0}},
            {{A, B}, {P::COMPAREN, 0}, {1}},
            {{A, META}, {P::COMPAREN, 2}, {0}},  // stops before reading BROKEN
            {{5}, {P::UMINUS}, {-5}},
            {{INT_MIN}, {P::UMINUS}, {INT_MIN}},
            {{0}, {P::NOT}, {1}},
            {{5}, {P::NOT}, {0}},
            {{4}, {P::COPY}, {4, 4}},
            {{1, 2}, {P::POP}, {1}},
            {{1, 2}, {P::SWAP}, {2, 1}},
            {{10, 2}, {P::ARRAY, 3, 2}, {14}},
            {{10, 0}, {P::ARRAY, 3, 2}, {10}},
            {{1}, {P::NOP}, {1}},
        };
        // Every case appends to the same program. `entry` marks where that case's code starts, so
        // earlier cases never run again.
        for (const OpcodeCase& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "opcode " << c.instruction.opcode << " operand " << c.instruction.operand
                         << " on " << ::testing::PrintToString(c.before));
            state.integers = {1, 2, 3, 4};
            const uint32_t entry = program->size();
            for (int32_t value : c.before) {
                program->emit(0, 0, P::PUSH, value);
            }
            program->emit(0, 0, c.instruction.opcode, c.instruction.operand, c.instruction.second);
            program->emit(0, 0, P::HALT);
            const uint32_t top = program->run(&state, entry);
            EXPECT_EQ(c.after, stackOf(top));
            // An empty `integers` means the cells must still be 1, 2, 3, 4.
            EXPECT_EQ(c.integers.empty() ? std::vector<int32_t>({1, 2, 3, 4}) : c.integers, state.integers);
        }
    }

    // Only the failing instruction is emitted at (30, 47); the pushes and the halt use other
    // positions. The reported position therefore proves which instruction failed.
    TEST_F(ProgramTest, RunTimeErrorsCarryThePositionOfTheFailingInstruction)
    {
        struct Case
        {
            std::vector<int32_t> before;
            Instruction instruction;
            const char* message;
            std::vector<int32_t> integers;  ///< after the failure
        };
        // `integers` is the state after the failure. In the STOREN case, a := 4 is written before
        // b := 11 is refused by the range [-10, 10], so a stays changed.
        const std::vector<Case> cases = {
            {{1, 0}, {P::DIV}, "Division by zero", {1, 2, 3, 4}},
            {{1, 0}, {P::MOD}, "Division by zero", {1, 2, 3, 4}},
            {{1, -1}, {P::BLSH}, "Left shift count is negative", {1, 2, 3, 4}},
            {{1, -32}, {P::BRSH}, "Right shift count is negative", {1, 2, 3, 4}},
            {{A, 11}, {P::STORE}, "Assignment is out of range", {1, 2, 3, 4}},
            {{A, 4, 11}, {P::STOREN, 2}, "Assignment is out of range", {4, 2, 3, 4}},
            {{A, 100}, {P::INCREMENT}, "Assignment is out of range", {1, 2, 3, 4}},
            {{10, 3}, {P::ARRAY, 3, 2}, "Index out of range", {1, 2, 3, 4}},
            {{10, -1}, {P::ARRAY, 3, 2}, "Index out of range", {1, 2, 3, 4}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            state.integers = {1, 2, 3, 4};
            const uint32_t entry = program->size();
            for (int32_t value : c.before) {
                program->emit(1, 2, P::PUSH, value);
            }
            program->emit(30, 47, c.instruction.opcode, c.instruction.operand, c.instruction.second);
            program->emit(50, 60, P::HALT);
            try {
                program->run(&state, entry);
                ADD_FAILURE() << "no error";
            } catch (const CannotEvaluateExpression& e) {
                EXPECT_EQ(std::string(c.message), e.what());
                EXPECT_EQ(std::make_pair(30, 47), e.getPosition());
            }
            EXPECT_EQ(c.integers, state.integers);
        }
    }

    // ASSIGNN is the third real instruction, so its position is (20, 25).
    TEST_F(ProgramTest, AssignNKeepsTheCellsCopiedBeforeARefusal)
    {
        // s := c (3) is accepted, t := d (4) is refused by t's range [0, 1].
        const uint32_t entry = emit({{P::PUSH, S}, {P::PUSH, C}, {P::ASSIGNN, 2}, {P::HALT}});
        try {
            program->run(&state, entry);
            FAIL();
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ("Assignment is out of range", e.what());
            EXPECT_EQ(std::make_pair(20, 25), e.getPosition());
        }
        EXPECT_EQ(3, table->at(S)->evaluate(state));
        EXPECT_EQ(0, table->at(T)->evaluate(state));
    }

    // `run` returns the index of the top slot; slot 0 is never filled, so an empty stack gives 0.
    // The expression sums a (1) and d (4) to 5, and its negation gives 0.
    TEST_F(ProgramTest, HaltGivesTheTopSlotAndExpressionsItsValue)
    {
        const uint32_t empty = emit({{P::HALT}});
        const uint32_t five = emit({{P::PUSH, 5}, {P::HALT}});
        EXPECT_EQ(0u, program->run(&state, empty));
        EXPECT_EQ(1u, program->run(&state, five));
        EXPECT_EQ(5, program->getStack()[1]);
        EXPECT_EQ(0, ProgramExpression(program, empty).evaluate(state));
        EXPECT_EQ(5, ProgramExpression(program, five).evaluate(state));

        base::Ref<Expression> sum =
            new ProgramExpression(program, emit({{P::LID, A}, {P::LID, D}, {P::PLUS}, {P::HALT}}));
        EXPECT_TRUE(sum->trivial);
        EXPECT_EQ(5, sum->evaluate(state));
        EXPECT_EQ(0, sum->negate()->evaluate(state));
        EXPECT_EQ(2, program->getRefCount()) << "held by the fixture and the expression";
    }

    // A tested 0 jumps over PUSH 5, and 1 falls through. Either way the tested value is popped,
    // leaving only 7 below. The jump operand is patched with `setWord` once the target address is
    // known.
    TEST_F(ProgramTest, JumpzAlwaysRemovesTheTestedValue)
    {
        for (int32_t tested : {0, 1}) {
            const uint32_t entry = program->size();
            program->emit(0, 0, P::PUSH, 7);
            program->emit(0, 0, P::PUSH, tested);
            const uint32_t jump = program->currentAddress();
            program->emit(0, 0, P::JMPZ, 0);
            program->emit(0, 0, P::PUSH, 5);
            program->setWord(jump + 1, static_cast<int32_t>(program->currentAddress()));
            program->emit(0, 0, P::HALT);
            const uint32_t top = program->run(&state, entry);
            EXPECT_EQ((tested == 0 ? std::vector<int32_t>{7} : std::vector<int32_t>{7, 5}), stackOf(top));
        }
        const uint32_t entry = program->size();
        // JMP and PUSH take two words each, so `entry + 4` is the HALT.
        program->emit(0, 0, P::JMP, static_cast<int32_t>(entry + 4));
        program->emit(0, 0, P::PUSH, 1);
        program->emit(0, 0, P::HALT);
        EXPECT_EQ(0u, program->run(&state, entry)) << "jmp skips the push";
    }

    /// The boolean pairs the compiler emits (copy-jmpz, not-not, not-jmpz, lid-jmpz)
    /// give what their two steps give, for values other than 0 and 1 too,
    /// and a jump to the second instruction of a pair runs it alone.
    TEST_F(ProgramTest, BooleanInstructionPairsGiveWhatTheirStepsGive)
    {
        // 5, -3 and INT_MIN check that the pairs treat any non-zero value as true.
        for (int32_t v : {0, 1, 5, -3, INT_MIN}) {
            SCOPED_TRACE(v);
            const bool truth = v != 0;
            // push v, not, not, halt
            EXPECT_EQ(std::vector<int32_t>{truth ? 1 : 0},
                      stackOf(program->run(&state, emit({{P::PUSH, v}, {P::NOT}, {P::NOT}, {P::HALT}}))));

            // push v, copy, jmpz L, push 9, L: halt
            uint32_t entry = program->size();
            // COPY keeps `v` on the stack while JMPZ pops the copy. A true `v` falls through to
            // push 9.
            emit({{P::PUSH, v}, {P::COPY}});
            uint32_t jump = program->currentAddress();
            emit({{P::JMPZ, 0}, {P::PUSH, 9}});
            program->setWord(jump + 1, static_cast<int32_t>(program->currentAddress()));
            emit({{P::HALT}});
            EXPECT_EQ((truth ? std::vector<int32_t>{v, 9} : std::vector<int32_t>{v}),
                      stackOf(program->run(&state, entry)));

            // push v, not, jmpz L, push 9, L: halt
            entry = program->size();
            // NOT turns a true `v` into 0, so JMPZ jumps over push 9 and the stack ends empty.
            emit({{P::PUSH, v}, {P::NOT}});
            jump = program->currentAddress();
            emit({{P::JMPZ, 0}, {P::PUSH, 9}});
            program->setWord(jump + 1, static_cast<int32_t>(program->currentAddress()));
            emit({{P::HALT}});
            EXPECT_EQ((truth ? std::vector<int32_t>{} : std::vector<int32_t>{9}),
                      stackOf(program->run(&state, entry)));

            // lid A (holding v), jmpz L, push 9, L: halt
            state.integers[A] = v;
            entry = program->size();
            // PUSH 4 sits below so that the test can tell a jump from a fall-through: the stack
            // ends as 4, or as 4 and 9.
            emit({{P::PUSH, 4}, {P::LID, A}});
            jump = program->currentAddress();
            emit({{P::JMPZ, 0}, {P::PUSH, 9}});
            program->setWord(jump + 1, static_cast<int32_t>(program->currentAddress()));
            emit({{P::HALT}});
            EXPECT_EQ((truth ? std::vector<int32_t>{4, 9} : std::vector<int32_t>{4}),
                      stackOf(program->run(&state, entry)));

            // push v, jmp M, not, M: not, halt: only the second not runs.
            entry = program->size();
            // PUSH v and JMP take two words each, so `entry + 5` is the second NOT. Only that NOT
            // runs, which inverts the truth value.
            emit({{P::PUSH, v}, {P::JMP, static_cast<int32_t>(entry + 5)}, {P::NOT}, {P::NOT}, {P::HALT}});
            EXPECT_EQ(std::vector<int32_t>{truth ? 0 : 1}, stackOf(program->run(&state, entry)));
        }
    }

    /// f: pushes junk, stores 5 into s, calls g, returns. g: pushes junk,
    /// increments a, returns.
    TEST_F(ProgramTest, CallAndReturnRestoreTheStack)
    {
        // A CALL takes a cell index from the stack, and the constant cell at that index holds the
        // callee's address. g's address is known only after it is emitted, so its constant is
        // added afterwards.
        const int32_t g = static_cast<int32_t>(
            emit({{P::PUSH, 11}, {P::PUSH, 12}, {P::PUSH, A}, {P::PUSH, 1}, {P::INCREMENT}, {P::RETURN}}));
        const int32_t gVariable = table->addConstant(g)->index;
        const int32_t f = static_cast<int32_t>(emit({{P::PUSH, 21},
                                                     {P::PUSH, S},
                                                     {P::PUSH, 5},
                                                     {P::STORE},
                                                     {P::PUSH, gVariable},
                                                     {P::CALL},
                                                     {P::PUSH, 22},
                                                     {P::RETURN}}));
        const int32_t fVariable = table->addConstant(f)->index;
        const uint32_t entry =
            emit({{P::PUSH, 40}, {P::PUSH, 41}, {P::PUSH, fVariable}, {P::CALL}, {P::PUSH, 42}, {P::HALT}});
        const uint32_t top = program->run(&state, entry);
        // The junk values and the pushed cell indices are gone after each RETURN; only the
        // caller's own pushes remain.
        EXPECT_EQ(std::vector<int32_t>({40, 41, 42}), stackOf(top));
        EXPECT_EQ(5, table->at(S)->evaluate(state));
        EXPECT_EQ(2, state.integers[A]);
        // The second run gives the same stack, though it again increments a and stores 5 in s.
        EXPECT_EQ(std::vector<int32_t>({40, 41, 42}), stackOf(program->run(&state, entry)))
            << "runs again alike";
    }

    /// r: when counter n is not 0, decrements it and calls itself.
    TEST_F(ProgramTest, RecursionPastTheStackIsAnEvaluationError)
    {
        const int32_t counter = table->addStatic("n", 0, INT_MAX)->index;
        // r's address is not known until its body is emitted. A constant 0 reserves the index that
        // the body pushes. It is then truncated and re-added with r's address, which gives it the
        // same index, since it was the last cell added.
        const int32_t rVariable = table->addConstant(0)->index;
        // The whole body has one position: whichever push meets the end of
        // the stack, the error points at the recursive function.
        const uint32_t r = program->size();
        program->emit(70, 80, P::LID, counter);
        const uint32_t jump = program->size();
        program->emit(70, 80, P::JMPZ, 0);
        program->emit(70, 80, P::PUSH, counter);
        program->emit(70, 80, P::PUSH, -1);
        program->emit(70, 80, P::INCREMENT);
        program->emit(70, 80, P::POP);
        program->emit(70, 80, P::PUSH, rVariable);
        program->emit(70, 80, P::CALL);
        // The JMPZ skips to the RETURN once the counter reaches 0.
        program->setWord(jump + 1, static_cast<int32_t>(program->size()));
        program->emit(0, -1, P::RETURN);
        table->truncate(rVariable);
        table->addConstant(static_cast<int32_t>(r));

        const uint32_t entry = program->size();
        program->emit(0, 0, P::PUSH, 42);
        program->emit(0, 0, P::PUSH, rVariable);
        program->emit(0, 0, P::CALL);
        program->emit(0, 0, P::HALT);

        // A 1024-word stack holds 400 levels of two-word frames (800 words) but not 600 (1200).
        // The call depth is not part of the push estimate, so the stack does not grow for it.
        ASSERT_EQ(1024u, program->getStackCapacity());
        table->at(counter)->setValue(state, 400);  // 800 words of frames
        EXPECT_EQ(std::vector<int32_t>({42}), stackOf(program->run(&state, entry)));
        EXPECT_EQ(0, table->at(counter)->evaluate(state));

        table->at(counter)->setValue(state, 600);
        try {
            program->run(&state, entry);
            FAIL() << "no overflow";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ("Evaluation stack overflow", e.what());
            EXPECT_EQ(std::make_pair(70, 80), e.getPosition());
        }
        // After the overflow the program must still run normally, so the interpreter must not
        // leave state behind from the failed run.
        table->at(counter)->setValue(state, 3);
        EXPECT_EQ(std::vector<int32_t>({42}), stackOf(program->run(&state, entry)))
            << "usable after the error";
    }

    TEST_F(ProgramTest, LoadNPastTheStackIsAnEvaluationError)
    {
        // A count patched in after emission is not in the estimate: the
        // check must stop it before any cell is read or slot written.
        const uint32_t entry = emit({{P::PUSH, A}, {P::LOADN, 1}, {P::HALT}});
        // PUSH A takes addresses 0 and 1, and LOADN's opcode is at 2, so its count lives at `entry
        // + 3`. A count of 5000 exceeds the 1024-word stack.
        program->setWord(entry + 3, 5000);
        try {
            program->run(&state, entry);
            FAIL() << "no overflow";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ("Evaluation stack overflow", e.what());
            EXPECT_EQ(std::make_pair(10, 15), e.getPosition());
        }
    }

    TEST_F(ProgramTest, CexprTestsTheStatesZone)
    {
        // Clocks t(0), x, y; the zone is 2 <= x <= 5, y - x < 1, x - y <= 0.
        base::Ref<System> system(new System(4));
        // The zone has three clocks (t(0), x, y). Each constraint entry {i, j, b} bounds clock i
        // minus clock j by b, and index 0 is t(0).
        SymbolicState* symbolic = system->allocateState();
        symbolic->zone = dbm::fed_t(3);
        symbolic->zone.make_unbounded();
        const dbm::difference_constraint_t zone[] = {{1, 0, dbm_bound_le(5)},
                                                     {0, 1, dbm_bound_le(-2)},
                                                     {2, 1, dbm_bound_lt(1)},
                                                     {1, 2, dbm_bound_le(0)}};
        ASSERT_TRUE(symbolic->zone.add_constraints(zone, 4));

        struct Case
        {
            int32_t i, j, bound, strict;
            int32_t expected;
        };
        // CEXPR pops i, j, the bound and the strictness flag, and pushes 1 when some point of the
        // zone satisfies `i - j` against the bound. For example, x <= 2 holds at x = y = 2, but x
        // < 2 holds nowhere.
        const std::vector<Case> cases = {
            {1, 0, 2, 0, 1},        // x <= 2: the point x = y = 2
            {1, 0, 2, 1, 0},        // x < 2
            {0, 1, -5, 0, 1},       // x >= 5
            {0, 1, -5, 1, 0},       // x > 5
            {2, 1, 0, 0, 1},        // y - x <= 0
            {1, 2, -1, 0, 0},       // x - y <= -1 contradicts y - x < 1
            {1, 2, INT_MAX, 1, 1},  // a bound beyond the DBM's range is no bound
            {1, 0, INT_MIN, 0, 0},  // ... and one below it the tightest bound
        };
        PlainState plain;
        for (const Case& c : cases) {
            const uint32_t entry =
                emit({{P::PUSH, c.i}, {P::PUSH, c.j}, {P::PUSH, c.bound}, {P::CEXPR, c.strict}, {P::HALT}});
            EXPECT_EQ(c.expected, ProgramExpression(program, entry).evaluate(*symbolic))
                << c.i << " - " << c.j << (c.strict ? " < " : " <= ") << c.bound;
            EXPECT_EQ(1, ProgramExpression(program, entry).evaluate(plain)) << "no symbolic state";
        }
        symbolic->release();
    }

    // With a null state, constants, clocks and CEXPR (which then gives 1) still evaluate. Reading
    // an integer cell throws Bug. Constant 7 plus clock 2 gives 9.
    TEST_F(ProgramTest, RunsWithoutAStateReadOnlyConstants)
    {
        const uint32_t constant = emit({{P::LID, SEVEN}, {P::LID, CLOCK}, {P::PLUS}, {P::HALT}});
        const uint32_t cexpr = emit({{P::PUSH, 1}, {P::PUSH, 0}, {P::PUSH, 5}, {P::CEXPR, 0}, {P::HALT}});
        const uint32_t variable = emit({{P::LID, A}, {P::HALT}});
        EXPECT_EQ(9, program->getStack()[program->run(nullptr, constant)]);
        EXPECT_EQ(1, program->getStack()[program->run(nullptr, cexpr)]);
        EXPECT_THROW(program->run(nullptr, variable), Bug);
    }

    TEST_F(ProgramTest, BadOpcodesAreBugs)
    {
        // -1, 37 and 1000 all lie outside the opcodes 0 to 36.
        for (int32_t opcode : {-1, 37, 1000}) {
            EXPECT_THROW(Program::operandCount(opcode), Bug);
            EXPECT_THROW(program->emit(0, 0, opcode), Bug);
        }
        EXPECT_EQ(0u, program->size()) << "nothing emitted";
        const uint32_t entry = emit({{P::PUSH, 1}, {P::NOP}, {P::HALT}});
        // PUSH 1 takes addresses 0 and 1, so `entry + 2` replaces the NOP with 37.
        program->setWord(entry + 2, 37);
        try {
            program->run(&state, entry);
            FAIL();
        } catch (const Bug& e) {
            EXPECT_STREQ("Unsupported operation", e.what());
        }
        // A RETURN with no CALL frame to return to throws Bug.
        const uint32_t orphan = emit({{P::RETURN}});
        EXPECT_THROW(program->run(&state, orphan), Bug);
    }

    TEST_F(ProgramTest, EmitRecordsWordsPositionsAndThePushEstimate)
    {
        emit({{P::PUSH, 3},
              {P::ARRAY, 4, 5},
              {P::CALL},
              {P::COPY},
              {P::LID, A},
              {P::LOADN, 2},
              {P::STOREN, 9}});
        EXPECT_EQ(std::vector<int32_t>(
                      {P::PUSH, 3, P::ARRAY, 4, 5, P::CALL, P::COPY, P::LID, A, P::LOADN, 2, P::STOREN, 9}),
                  program->getCode());
        // Each word of an instruction carries that instruction's position. ARRAY, emitted second,
        // covers words 2 to 4 with (10, 15), and STOREN's operand at word 12 has (60, 65).
        EXPECT_EQ(std::make_pair(10, 15), program->getPosition(2));
        EXPECT_EQ(std::make_pair(10, 15), program->getPosition(4));
        EXPECT_EQ(std::make_pair(60, 65), program->getPosition(12));
        EXPECT_EQ(1u + 1 + 1 + 1 + 1 + 2, program->getPushEstimate());
        // Counts of 0 or below add nothing, so the estimate stays 7.
        program->emit(0, 0, P::LOADN, 0);
        program->emit(0, 0, P::LOADN, -2);
        EXPECT_EQ(7u, program->getPushEstimate()) << "loadN of no cells pushes nothing";
        EXPECT_EQ(1024u, program->getStackCapacity());
        program->truncate(5);
        EXPECT_EQ(5u, program->size());
        EXPECT_EQ(7u, program->getPushEstimate()) << "truncation never lowers the estimate";
    }

    TEST_F(ProgramTest, TheStackGrowsToTwiceTheEstimate)
    {
        // The estimate starts at 1 and adds LOADN's 2000. Once it exceeds the 1024-word capacity,
        // the stack grows to twice the estimate: 2 * 2001 = 4002.
        program->emit(0, 0, P::LOADN, 2000);
        EXPECT_EQ(2001u, program->getPushEstimate());
        EXPECT_EQ(4002u, program->getStackCapacity());

        base::Ref<Program> pushes = new Program(table);
        pushes->setOptimising(false);
        // 1023 pushes bring the estimate to 1024, which still fits the 1024-word capacity. The
        // 1024th push makes it 1025, and the capacity becomes 2050.
        for (int i = 0; i < 1023; ++i) {
            pushes->emit(0, 0, P::PUSH, i);
        }
        EXPECT_EQ(1024u, pushes->getStackCapacity());
        pushes->emit(0, 0, P::PUSH, 0);
        EXPECT_EQ(1025u, pushes->getPushEstimate());
        EXPECT_EQ(2050u, pushes->getStackCapacity());
        pushes->emit(0, 0, P::HALT);
        EXPECT_EQ(1024u, pushes->run(&state, 0));
        // The value in slot k is k - 1, so slot 1023 holds the 1023rd push, which is 1022.
        EXPECT_EQ(1022, pushes->getStack()[1023]);
    }

    TEST_F(ProgramTest, AStackBeyond32BitsIsRefusedWithoutChangingTheProgram)
    {
        // Twice the estimate would need more words than a 32-bit count holds;
        // wrapped, it gave a stack of no words that every run wrote past.
        emit({{P::PUSH, 1}});
        // The refused emit must leave the size, estimate and capacity as they were, and the
        // program must still run.
        EXPECT_THROW(program->emit(0, 0, P::LOADN, INT_MAX), std::bad_alloc);
        EXPECT_EQ(2u, program->size());
        EXPECT_EQ(2u, program->getPushEstimate());
        EXPECT_EQ(1024u, program->getStackCapacity());
        program->emit(0, 0, P::HALT);
        EXPECT_EQ(1u, program->run(&state, 0));
        EXPECT_EQ(1, program->getStack()[1]);
    }

    TEST_F(ProgramTest, LabelsSaveAndRestoreTheWindow)
    {
        emit({{P::PUSH, 2}, {P::PUSH, 3}});
        // The window holds the addresses of the recent instructions still open to rewriting: PUSH
        // 2 at 0 and PUSH 3 at 2.
        EXPECT_EQ(std::vector<uint32_t>({0, 2}), program->getWindow());
        // `pushLabels` returns the current size as the mark and starts an empty window. The code
        // after the mark runs on its own.
        const uint32_t mark = program->pushLabels();
        EXPECT_EQ(4u, mark);
        EXPECT_TRUE(program->getWindow().empty());
        emit({{P::PUSH, 9}, {P::HALT}});
        EXPECT_EQ(1u, program->run(nullptr, mark));
        // Dropping the code after the mark brings the size back to 4 and restores the saved
        // window. A further `popLabels` call, here with mark 0, is a Bug.
        program->popLabels(mark);
        EXPECT_EQ(4u, program->size());
        EXPECT_EQ(std::vector<uint32_t>({0, 2}), program->getWindow());
        EXPECT_THROW(program->popLabels(0), Bug);

        // `emitPlaceholders` returns the address of the first NOP and gives every placeholder the
        // given position. The window then holds only the three placeholders.
        EXPECT_EQ(4u, program->emitPlaceholders(7, 8, 3));
        EXPECT_EQ(std::vector<int32_t>({P::PUSH, 2, P::PUSH, 3, P::NOP, P::NOP, P::NOP}), program->getCode());
        EXPECT_EQ(std::make_pair(7, 8), program->getPosition(6));
        EXPECT_EQ(std::vector<uint32_t>({4, 5, 6}), program->getWindow());
        // `currentAddress` returns the next free address and empties the window, which is how
        // labels stop rewrites across a jump target.
        EXPECT_EQ(7u, program->currentAddress());
        EXPECT_TRUE(program->getWindow().empty());
    }
}
