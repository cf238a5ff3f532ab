#include "compiler/model_links.h"
#include "compiler/program_expression.h"
#include "dbm/bound.h"
#include "model/exceptions.h"

#include "compiler/program_fixture.h"

#include <string>
#include <tuple>

using namespace program_test;

// Stands in for the symbolic state's zone test and records what cexpr asks.
namespace
{
    struct ZoneQuery
    {
        SymbolicState* state;
        int32_t i;
        int32_t j;
        int32_t raw;
    };
    std::vector<ZoneQuery> zoneQueries;
    bool zoneAnswer = true;
}

bool zoneSatisfies(SymbolicState* state, int32_t i, int32_t j, int32_t rawBound)
{
    zoneQueries.push_back({state, i, j, rawBound});
    return zoneAnswer;
}

namespace
{
    /// A view without a symbolic state.
    struct PlainState : model_test::TestState
    {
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
            EXPECT_EQ(c.integers.empty() ? std::vector<int32_t>({1, 2, 3, 4}) : c.integers, state.integers);
        }
    }

    TEST_F(ProgramTest, RunTimeErrorsCarryThePositionOfTheFailingInstruction)
    {
        struct Case
        {
            std::vector<int32_t> before;
            Instruction instruction;
            const char* message;
            std::vector<int32_t> integers;  ///< after the failure
        };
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
        program->emit(0, 0, P::JMP, static_cast<int32_t>(entry + 4));
        program->emit(0, 0, P::PUSH, 1);
        program->emit(0, 0, P::HALT);
        EXPECT_EQ(0u, program->run(&state, entry)) << "jmp skips the push";
    }

    /// f: pushes junk, stores 5 into s, calls g, returns. g: pushes junk,
    /// increments a, returns.
    TEST_F(ProgramTest, CallAndReturnRestoreTheStack)
    {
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
        EXPECT_EQ(std::vector<int32_t>({40, 41, 42}), stackOf(top));
        EXPECT_EQ(5, table->at(S)->evaluate(state));
        EXPECT_EQ(2, state.integers[A]);
        EXPECT_EQ(std::vector<int32_t>({40, 41, 42}), stackOf(program->run(&state, entry)))
            << "runs again alike";
    }

    /// r: when counter n is not 0, decrements it and calls itself.
    TEST_F(ProgramTest, RecursionPastTheStackIsAnEvaluationError)
    {
        const int32_t counter = table->addStatic("n", 0, INT_MAX)->index;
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
        program->setWord(jump + 1, static_cast<int32_t>(program->size()));
        program->emit(0, -1, P::RETURN);
        table->truncate(rVariable);
        table->addConstant(static_cast<int32_t>(r));

        const uint32_t entry = program->size();
        program->emit(0, 0, P::PUSH, 42);
        program->emit(0, 0, P::PUSH, rVariable);
        program->emit(0, 0, P::CALL);
        program->emit(0, 0, P::HALT);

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
        table->at(counter)->setValue(state, 3);
        EXPECT_EQ(std::vector<int32_t>({42}), stackOf(program->run(&state, entry)))
            << "usable after the error";
    }

    TEST_F(ProgramTest, LoadNPastTheStackIsAnEvaluationError)
    {
        // A count patched in after emission is not in the estimate: the
        // check must stop it before any cell is read or slot written.
        const uint32_t entry = emit({{P::PUSH, A}, {P::LOADN, 1}, {P::HALT}});
        program->setWord(entry + 3, 5000);
        try {
            program->run(&state, entry);
            FAIL() << "no overflow";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ("Evaluation stack overflow", e.what());
            EXPECT_EQ(std::make_pair(10, 15), e.getPosition());
        }
    }

    TEST_F(ProgramTest, CexprAsksTheZoneForTheRawBound)
    {
        PlainState plain;
        const uint32_t weak = emit({{P::PUSH, 1}, {P::PUSH, 0}, {P::PUSH, 5}, {P::CEXPR, 0}, {P::HALT}});
        const uint32_t strict = emit({{P::PUSH, 0}, {P::PUSH, 2}, {P::PUSH, -3}, {P::CEXPR, 1}, {P::HALT}});
        const uint32_t huge =
            emit({{P::PUSH, 1}, {P::PUSH, 2}, {P::PUSH, INT_MAX}, {P::CEXPR, 1}, {P::HALT}});
        const uint32_t tiny =
            emit({{P::PUSH, 1}, {P::PUSH, 2}, {P::PUSH, INT_MIN}, {P::CEXPR, 0}, {P::HALT}});

        zoneQueries.clear();
        for (bool answer : {false, true}) {
            zoneAnswer = answer;
            EXPECT_EQ(1, ProgramExpression(program, weak).evaluate(plain)) << "no symbolic state";
            EXPECT_EQ(answer ? 1 : 0, ProgramExpression(program, weak).evaluate(state));
        }
        EXPECT_EQ(1u, program->run(&state, strict));
        program->run(&state, huge);
        program->run(&state, tiny);
        ASSERT_EQ(5u, zoneQueries.size());
        const auto asked = [](const ZoneQuery& q) { return std::make_tuple(q.i, q.j, q.raw); };
        EXPECT_EQ(std::make_tuple(1, 0, 11), asked(zoneQueries[0]));
        EXPECT_EQ(std::make_tuple(0, 2, -6), asked(zoneQueries[2]));
        EXPECT_EQ(std::make_tuple(1, 2, BOUND_INF), asked(zoneQueries[3]));
        EXPECT_EQ(std::make_tuple(1, 2, dbm_bound(-BOUND_INF_CONSTANT, false)), asked(zoneQueries[4]));
        EXPECT_EQ(state.getSymbolicState(), zoneQueries[0].state);
    }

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
        for (int32_t opcode : {-1, 37, 1000}) {
            EXPECT_THROW(Program::operandCount(opcode), Bug);
            EXPECT_THROW(program->emit(0, 0, opcode), Bug);
        }
        EXPECT_EQ(0u, program->size()) << "nothing emitted";
        const uint32_t entry = emit({{P::PUSH, 1}, {P::NOP}, {P::HALT}});
        program->setWord(entry + 2, 37);
        try {
            program->run(&state, entry);
            FAIL();
        } catch (const Bug& e) {
            EXPECT_STREQ("Unsupported operation", e.what());
        }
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
        EXPECT_EQ(std::make_pair(10, 15), program->getPosition(2));
        EXPECT_EQ(std::make_pair(10, 15), program->getPosition(4));
        EXPECT_EQ(std::make_pair(60, 65), program->getPosition(12));
        EXPECT_EQ(1u + 1 + 1 + 1 + 1 + 2, program->getPushEstimate());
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
        program->emit(0, 0, P::LOADN, 2000);
        EXPECT_EQ(2001u, program->getPushEstimate());
        EXPECT_EQ(4002u, program->getStackCapacity());

        base::Ref<Program> pushes = new Program(table);
        pushes->setOptimising(false);
        for (int i = 0; i < 1023; ++i) {
            pushes->emit(0, 0, P::PUSH, i);
        }
        EXPECT_EQ(1024u, pushes->getStackCapacity());
        pushes->emit(0, 0, P::PUSH, 0);
        EXPECT_EQ(1025u, pushes->getPushEstimate());
        EXPECT_EQ(2050u, pushes->getStackCapacity());
        pushes->emit(0, 0, P::HALT);
        EXPECT_EQ(1024u, pushes->run(&state, 0));
        EXPECT_EQ(1022, pushes->getStack()[1023]);
    }

    TEST_F(ProgramTest, LabelsSaveAndRestoreTheWindow)
    {
        emit({{P::PUSH, 2}, {P::PUSH, 3}});
        EXPECT_EQ(std::vector<uint32_t>({0, 2}), program->getWindow());
        const uint32_t mark = program->pushLabels();
        EXPECT_EQ(4u, mark);
        EXPECT_TRUE(program->getWindow().empty());
        emit({{P::PUSH, 9}, {P::HALT}});
        EXPECT_EQ(1u, program->run(nullptr, mark));
        program->popLabels(mark);
        EXPECT_EQ(4u, program->size());
        EXPECT_EQ(std::vector<uint32_t>({0, 2}), program->getWindow());
        EXPECT_THROW(program->popLabels(0), Bug);

        EXPECT_EQ(4u, program->emitPlaceholders(7, 8, 3));
        EXPECT_EQ(std::vector<int32_t>({P::PUSH, 2, P::PUSH, 3, P::NOP, P::NOP, P::NOP}), program->getCode());
        EXPECT_EQ(std::make_pair(7, 8), program->getPosition(6));
        EXPECT_EQ(std::vector<uint32_t>({4, 5, 6}), program->getWindow());
        EXPECT_EQ(7u, program->currentAddress());
        EXPECT_TRUE(program->getWindow().empty());
    }
}
