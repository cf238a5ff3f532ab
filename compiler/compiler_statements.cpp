// Functions and statements: each function body becomes one block of byte
// code in the shared Program; its parameters and locals are static cells.

#include "compiler/compiler.h"

#include "kivo/function.h"
#include "model/exceptions.h"

#include <limits>

using model::Bug;

using namespace KIVO::Constants;
using KIVO::expression_t;
using KIVO::position_t;

namespace compiler
{
    // Lays out the function's cells, then compiles its body where the program currently ends. The
    // layout order is fixed: the entry-address constant, the return cell, then the result's
    // siblings (the parameters and locals) in child order.
    void Compiler::compileFunction(Symbol* node)
    {
        const uint32_t entry = program->currentAddress();
        variables->addConstant(static_cast<int32_t>(entry));
        // The next addStatic takes this index, so returnIndex names the return cell that
        // visitReturnStatement pushes with LID. Its full 32-bit range accepts any value.
        node->returnIndex = static_cast<int32_t>(variables->size());
        variables->addStatic("return", std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max());
        // The first child is the result. With no result, no child gets a cell.
        Symbol* result = node->firstChild.get();
        KIVO::function_t* function = node->getDataAs<KIVO::function_t>();
        for (Symbol* child = result == nullptr ? nullptr : result->nextSibling.get(); child != nullptr;
             child = child->nextSibling.get()) {
            // Marking the child as a parameter makes getDeclaredRange take its range from the
            // expression bound to it, or from its type when none is bound.
            if (child->data == nullptr) {
                child->isParameter = true;
            }
            if (!allocateEmptyLoopVariable(function, child)) {
                allocateVariable(child->name, child);
            }
        }

        // Body lookups and the return cell go through current, so current names this function
        // during the visit, and the caller's node is put back after it.
        Symbol* saved = current;
        current = node;  // the analyser keeps its own node
        if (function != nullptr && function->body != nullptr) {
            function->body->accept(this);
        }
        current = saved;

        // A function with a result gets its RETURN from each return statement. A void one also
        // needs this one, for a body that runs off its end.
        if (result == nullptr || result->type.is(VOID_TYPE)) {
            program->emit(0, -1, Program::RETURN);
        }
    }

    // True only once it has given node a cell. For that, node must be an int range without a data
    // record, be among function's variables, and have lower > upper.
    bool Compiler::allocateEmptyLoopVariable(const KIVO::function_t* function, Symbol* node)
    {
        // Loop variables carry no record of their own but are among the
        // function's variables; parameters are not.
        if (function == nullptr || node->data != nullptr || !node->type.is(INT) || !node->type.is(RANGE)) {
            return false;
        }
        bool loopVariable = false;
        for (const KIVO::variable_t& variable : function->variables) {
            loopVariable = loopVariable || variable.symbol == node->symbol;
        }
        if (!loopVariable) {
            return false;
        }
        const std::pair<expression_t, expression_t> range = node->type.getRange();
        // Example: a range [5, 2] goes on to get its cell here, while [2, 2] and [2, 5] return
        // false and are left to allocateVariable.
        const int32_t lower = evaluateConstant(range.first);
        const int32_t upper = evaluateConstant(range.second);
        if (lower <= upper) {
            return false;
        }
        // The loop runs its body zero times and never touches the variable;
        // its cell keeps the empty range, which refuses every value.
        node->setAbsoluteOffset(static_cast<int32_t>(variables->size()));
        // The offset set above is the table size, which is the index this cell takes.
        // visitIterationStatement emits no code for such a range.
        variables->addStatic(node->name + node->name, lower, upper);
        node->size = 1;
        return true;
    }

    // The address goes below the value that emitValueAs converts. STOREN writes node->size words,
    // so a record or array is stored in one step, and POP drops what is left, as
    // visitExprStatement does.
    void Compiler::emitInitialiser(Symbol* node, const expression_t& initialiser)
    {
        const position_t position = initialiser.getPosition();
        program->emit(position.start, position.end, Program::PUSH, node->getAbsoluteOffset());
        emitValueAs(node->type, initialiser);
        program->emit(position.start, position.end, Program::STOREN, node->size);
        program->emit(position.start, position.end, Program::POP);
    }

    int32_t Compiler::visitEmptyStatement(KIVO::EmptyStatement*)
    {
        return 0;
    }

    int32_t Compiler::visitExprStatement(KIVO::ExprStatement* statement)
    {
        if (statement->expression.empty()) {
            return 0;
        }
        const position_t position = statement->expression.getPosition();
        emitExpression(statement->expression);
        program->emit(position.start, position.end, Program::POP);
        return 0;
    }

    // Layout: init once, then at loop the test, a JMPZ to the exit, the body, the step and a JMP
    // back to loop. Example: for (i = 0; i < 3; i++) tests four times and runs body and step three
    // times.
    int32_t Compiler::visitForStatement(KIVO::ForStatement* statement)
    {
        const position_t init = statement->init.getPosition();
        const position_t condition = statement->condition.getPosition();
        const position_t step = statement->step.getPosition();
        // Each of the three parts may be left out: for (;;) loops until a
        // return leaves it.
        if (!statement->init.empty()) {
            emitExpression(statement->init);
            program->emit(init.start, init.end, Program::POP);
        }
        const uint32_t loop = program->currentAddress();
        const bool tested = !statement->condition.empty();
        uint32_t exit = 0;
        if (tested) {
            emitValue(statement->condition);
            // exit is the JMPZ opcode's address. Its operand word at exit + 1 is patched once the
            // exit is known, which is the address after the backward JMP.
            exit = program->currentAddress();
            program->emit(condition.start, condition.end, Program::JMPZ, 0);
        }
        if (statement->body) {
            statement->body->accept(this);
        }
        if (!statement->step.empty()) {
            emitExpression(statement->step);
            program->emit(step.start, step.end, Program::POP);
        }
        program->emit(step.start, step.end, Program::JMP, static_cast<int32_t>(loop));
        if (tested) {
            program->setWord(exit + 1, static_cast<int32_t>(program->currentAddress()));
        }
        return 0;
    }

    // Runs the body once for each value from lower to upper. The test comes after the body; this
    // is correct only because an empty range returns before any code is emitted, so the body runs
    // at least once.
    int32_t Compiler::visitIterationStatement(KIVO::IterationStatement* statement)
    {
        const std::pair<expression_t, expression_t> range = statement->symbol.getType().getRange();
        const int32_t lower = evaluateConstant(range.first);
        const int32_t upper = evaluateConstant(range.second);
        // Nothing is emitted, since the variable already has its cell from
        // allocateEmptyLoopVariable.
        if (lower > upper) {
            return 0;
        }
        Symbol* variable = current->find(statement->symbol);
        if (variable == nullptr) {
            throw Bug("No layout for loop variable " + statement->symbol.getName());
        }
        const int32_t index = variable->getAbsoluteOffset();
        program->emit(0, -1, Program::PUSH, index);
        program->emit(0, -1, Program::PUSH, lower);
        program->emit(0, -1, Program::STORE);
        const uint32_t loop = program->currentAddress();
        if (statement->body) {
            statement->body->accept(this);
        }
        // The variable is compared with upper by adding -upper. A zero sum exits before the
        // increment, so the variable never steps past upper, even at INT32_MAX. Example: range [1,
        // 3] runs the body with 1, 2 and 3, then 3 + (-3) = 0 exits.
        program->emit(0, -1, Program::LOAD);
        // Negating in unsigned arithmetic avoids overflow when upper is INT32_MIN. The result
        // converts back to INT32_MIN, and the wrapping addition still gives 0 at that value.
        program->emit(0, -1, Program::PUSH, static_cast<int32_t>(0u - static_cast<uint32_t>(upper)));
        program->emit(0, -1, Program::PLUS);
        const uint32_t exit = program->currentAddress();
        program->emit(0, -1, Program::JMPZ, 0);
        program->emit(0, -1, Program::PUSH, index);
        program->emit(0, -1, Program::PUSH, 1);
        program->emit(0, -1, Program::INCREMENT);
        program->emit(0, -1, Program::JMP, static_cast<int32_t>(loop));
        program->setWord(exit + 1, static_cast<int32_t>(program->currentAddress()));
        return 0;
    }

    int32_t Compiler::visitWhileStatement(KIVO::WhileStatement* statement)
    {
        const position_t condition = statement->condition.getPosition();
        const uint32_t loop = program->currentAddress();
        emitValue(statement->condition);
        const uint32_t exit = program->currentAddress();
        program->emit(condition.start, condition.end, Program::JMPZ, 0);
        if (statement->body) {
            statement->body->accept(this);
        }
        program->emit(condition.start, condition.end, Program::JMP, static_cast<int32_t>(loop));
        program->setWord(exit + 1, static_cast<int32_t>(program->currentAddress()));
        return 0;
    }

    // NOT then JMPZ jumps back exactly when the condition is non-zero: 5 gives 0 and jumps, while
    // 0 gives 1 and falls out. The target is already known, so nothing is patched.
    int32_t Compiler::visitDoWhileStatement(KIVO::DoWhileStatement* statement)
    {
        const position_t condition = statement->condition.getPosition();
        const uint32_t loop = program->currentAddress();
        if (statement->body) {
            statement->body->accept(this);
        }
        emitValue(statement->condition);
        program->emit(condition.start, condition.end, Program::NOT);
        program->emit(condition.start, condition.end, Program::JMPZ, static_cast<int32_t>(loop));
        return 0;
    }

    // Initialisers come first, in frame order, before any statement of the block. A symbol not
    // found under current, or without hasExpression, gets none. An empty expression is replaced by
    // makeDefaultValue's value.
    int32_t Compiler::visitBlockStatement(KIVO::BlockStatement* statement)
    {
        const KIVO::scope_t& frame = statement->frame;
        for (int32_t i = 0; i < frame.getSize(); ++i) {
            Symbol* node = current->find(frame[i]);
            if (node == nullptr || !node->hasExpression) {
                continue;
            }
            const expression_t initialiser =
                node->expression.empty() ? makeDefaultValue(node) : node->expression;
            emitInitialiser(node, initialiser);
        }
        for (auto& inner : statement->statements) {
            if (inner) {
                inner->accept(this);
            }
        }
        return 0;
    }

    int32_t Compiler::visitSwitchStatement(KIVO::SwitchStatement*)
    {
        throw Bug("Not implemented");
    }

    int32_t Compiler::visitCaseStatement(KIVO::CaseStatement*)
    {
        throw Bug("Not implemented");
    }

    int32_t Compiler::visitDefaultStatement(KIVO::DefaultStatement*)
    {
        throw Bug("Not implemented");
    }

    // With an else the layout is: condition, JMPZ to the else part, then part, JMP past the else
    // part, else part. Each forward operand sits at its opcode's address + 1 and is patched once
    // its target is known.
    int32_t Compiler::visitIfStatement(KIVO::IfStatement* statement)
    {
        const position_t condition = statement->condition.getPosition();
        emitValue(statement->condition);
        const uint32_t skipThen = program->currentAddress();
        program->emit(condition.start, condition.end, Program::JMPZ, 0);
        if (statement->thenStatement) {
            statement->thenStatement->accept(this);
        }
        if (!statement->elseStatement) {
            program->setWord(skipThen + 1, static_cast<int32_t>(program->currentAddress()));
            return 0;
        }
        const uint32_t skipElse = program->currentAddress();
        program->emit(condition.start, condition.end, Program::JMP, 0);
        program->setWord(skipThen + 1, static_cast<int32_t>(program->currentAddress()));
        statement->elseStatement->accept(this);
        program->setWord(skipElse + 1, static_cast<int32_t>(program->currentAddress()));
        return 0;
    }

    int32_t Compiler::visitBreakStatement(KIVO::BreakStatement*)
    {
        throw Bug("Not implemented");
    }

    int32_t Compiler::visitContinueStatement(KIVO::ContinueStatement*)
    {
        throw Bug("Not implemented");
    }

    // A return without a value emits only RETURN and leaves the return cell as it is.
    int32_t Compiler::visitReturnStatement(KIVO::ReturnStatement* statement)
    {
        if (!statement->value.empty()) {
            const position_t position = statement->value.getPosition();
            program->emit(position.start, position.end, Program::LID, current->returnIndex);
            Symbol* result = current->firstChild.get();
            if (result != nullptr && needsBoolConversion(result->type, statement->value)) {
                // A boolean result, and the bool fields and elements of a
                // record or array result, are 0 or 1, as boolean parameters and
                // initialisers are, instead of failing the result's range check.
                emitValueAs(result->type, statement->value);
                // A bool result is one word. For a record or array, STOREN's count is the number
                // of entries collectBoolLeaves gathers for the type.
                if (result->type.is(BOOL)) {
                    program->emit(position.start, position.end, Program::STORE);
                } else {
                    std::vector<bool> leaves;
                    collectBoolLeaves(result->type, result->type, leaves);
                    program->emit(position.start, position.end, Program::STOREN,
                                  static_cast<int32_t>(leaves.size()));
                }
            } else if (Symbol* node = emitExpression(statement->value)) {
                program->emit(position.start, position.end, Program::ASSIGNN, node->size);
            } else {
                program->emit(position.start, position.end, Program::STORE);
            }
        }
        program->emit(0, -1, Program::RETURN);
        return 0;
    }
}
