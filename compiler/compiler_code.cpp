// Expression code generation: every producer of byte code goes through
// emitExpression, which appends the code of one typed expression to the
// shared Program and tells whether it left a location (with its layout node)
// or a value.

#include "compiler/compiler.h"

#include "kivo/expression_kinds.h"
#include "model/exceptions.h"

#include <boost/format.hpp>

#include <limits>

using model::Bug;
using model::CompileError;

using namespace KIVO::Constants;
using KIVO::expression_t;
using KIVO::position_t;
using KIVO::type_t;

namespace compiler
{
    namespace
    {
        /// Whether values of the type are plain integers: int, bool, or a
        /// scalar (looking through ranges, prefixes and labels).
        bool isScalarValue(const type_t& type)
        {
            return type.isIntegral() || type.is(SCALAR);
        }

        /// The opcode of a binary operator that maps to one instruction.
        int32_t simpleOpcode(int kind)
        {
            switch (kind) {
            case PLUS:
                return Program::PLUS;
            case MULT:
                return Program::MULT;
            case DIV:
                return Program::DIV;
            case MOD:
                return Program::MOD;
            case BIT_AND:
                return Program::BAND;
            case BIT_OR:
                return Program::BOR;
            case BIT_XOR:
                return Program::BXOR;
            case BIT_LSHIFT:
                return Program::BLSH;
            case BIT_RSHIFT:
                return Program::BRSH;
            case KIVO::Constants::MIN:
                return Program::MIN;
            case KIVO::Constants::MAX:
                return Program::MAX;
            case LT:
                return Program::LT;
            case LE:
                return Program::LE;
            default:
                return -1;
            }
        }

        /// The opcode of a compound assignment's operator.
        int32_t compoundOpcode(int kind)
        {
            switch (kind) {
            case ASSDIV:
                return Program::DIV;
            case ASSMOD:
                return Program::MOD;
            case ASSMULT:
                return Program::MULT;
            case ASSAND:
                return Program::BAND;
            case ASSOR:
                return Program::BOR;
            case ASSXOR:
                return Program::BXOR;
            case ASSLSHIFT:
                return Program::BLSH;
            case ASSRSHIFT:
                return Program::BRSH;
            default:
                return -1;
            }
        }

        /// With a condition's value on the stack: the code thenBranch emits,
        /// run when it is non-zero, else the code elseBranch emits.
        template <class Then, class Else>
        void emitChoice(Program& program, int32_t start, int32_t end, Then thenBranch, Else elseBranch)
        {
            const uint32_t elseJump = program.currentAddress();
            program.emit(start, end, Program::JMPZ, 0);
            thenBranch();
            const uint32_t endJump = program.currentAddress();
            program.emit(start, end, Program::JMP, 0);
            program.setWord(elseJump + 1, static_cast<int32_t>(program.currentAddress()));
            elseBranch();
            program.setWord(endJump + 1, static_cast<int32_t>(program.currentAddress()));
        }
    }

    void Compiler::emitValue(const expression_t& expression)
    {
        const position_t position = expression.getPosition();
        const int32_t start = position.start;
        const int32_t end = position.end;
        const int kind = expression.getKind();
        if ((kind == INLINEIF || kind == COMMA) && readsBoolsThroughReference(expression)) {
            // The location form leaves one branch's location for both, so a
            // branch read through a reference is loaded in its own branch.
            if (kind == COMMA) {
                emitExpression(expression[0]);
                program->emit(start, end, Program::POP);
                emitValue(expression[1]);
                return;
            }
            emitValue(expression[0]);
            emitChoice(
                *program, start, end, [&] { emitValue(expression[1]); }, [&] { emitValue(expression[2]); });
            return;
        }
        Symbol* node = emitExpression(expression);
        if (node == nullptr) {
            return;
        }
        if (!holdsBoolsThroughReference(node)) {
            program->emit(start, end, Program::LOADN, node->size);
        } else if (node->size == 1) {
            program->emit(start, end, Program::LOADN, 1);
            program->emit(start, end, Program::NOT);
            program->emit(start, end, Program::NOT);
        } else {
            std::vector<bool> leaves;
            collectBoolLeaves(node->type, node->type, leaves, true);
            emitLeaves(leaves, start, end);
        }
    }

    namespace
    {
        bool mentions(const expression_t& expression, const KIVO::symbol_t& symbol)
        {
            if (expression.empty()) {
                return false;
            }
            if (expression.getKind() == IDENTIFIER && expression.getSymbol() == symbol) {
                return true;
            }
            for (uint32_t i = 0; i < expression.getSize(); ++i) {
                if (mentions(expression[i], symbol)) {
                    return true;
                }
            }
            return false;
        }

        bool callsFunction(const expression_t& expression)
        {
            if (expression.empty()) {
                return false;
            }
            if (expression.getKind() == FUNCALL) {
                return true;
            }
            for (uint32_t i = 0; i < expression.getSize(); ++i) {
                if (callsFunction(expression[i])) {
                    return true;
                }
            }
            return false;
        }

        /// Whether every value the expression can give is a bool (0 or 1): its
        /// type is bool, looking into the branches of an inline if, whose type
        /// is only one branch's.
        bool isBoolValued(const expression_t& expression)
        {
            switch (expression.getKind()) {
            case INLINEIF:
                return isBoolValued(expression[1]) && isBoolValued(expression[2]);
            case COMMA:
                return isBoolValued(expression[1]);
            default:
                return expression.getType().is(BOOL);
            }
        }

        /// Whether some bool leaf of target has a non-bool leaf of source.
        bool typeNeedsBool(const type_t& target, const type_t& source)
        {
            if (target.is(BOOL)) {
                return !source.is(BOOL);
            }
            if (target.is(RECORD) && source.is(RECORD)) {
                const uint32_t fields = std::min(target.getRecordSize(), source.getRecordSize());
                for (uint32_t i = 0; i < fields; ++i) {
                    if (typeNeedsBool(target.getSub(i), source.getSub(i))) {
                        return true;
                    }
                }
                return false;
            }
            if (target.is(ARRAY) && source.is(ARRAY)) {
                return typeNeedsBool(target.getElement(), source.getElement());
            }
            return false;
        }

        /// Whether the type has a bool among its scalar leaves.
        bool hasBoolLeaf(const type_t& type)
        {
            if (type.is(BOOL)) {
                return true;
            }
            if (type.is(RECORD)) {
                for (uint32_t i = 0; i < type.getRecordSize(); ++i) {
                    if (hasBoolLeaf(type.getSub(i))) {
                        return true;
                    }
                }
                return false;
            }
            return type.is(ARRAY) && hasBoolLeaf(type.getElement());
        }

        /// Whether the node lies in the layout of a variable referred to: a
        /// reference may be bound to a variable whose record type has an int
        /// where the referred type has a bool.
        bool isReachedThroughReference(const Symbol* node)
        {
            for (; node != nullptr; node = node->parent) {
                if (node->isReference) {
                    return true;
                }
            }
            return false;
        }

        /// Whether the expression denotes a variable (as opposed to a call's
        /// result), which a reference must share rather than copy.
        bool namesVariable(const expression_t& expression)
        {
            const int kind = expression.getKind();
            if (kind == ARRAY || kind == DOT || kind == PREINCREMENT || kind == PREDECREMENT
                || KIVO::isAssignment(kind)) {
                return namesVariable(expression[0]);
            }
            switch (kind) {
            case IDENTIFIER:
                return true;
            case COMMA:
                return namesVariable(expression[1]);
            case INLINEIF:
                return namesVariable(expression[1]) || namesVariable(expression[2]);
            default:
                return false;
            }
        }

        /// The operands of a chain of and, left to right.
        void collectConjuncts(const expression_t& expression, std::vector<expression_t>& out)
        {
            if (expression.getKind() == AND) {
                collectConjuncts(expression[0], out);
                collectConjuncts(expression[1], out);
            } else {
                out.push_back(expression);
            }
        }

        /// Instructions that neither fail nor change the state.
        bool isHarmless(int32_t opcode)
        {
            switch (opcode) {
            case Program::PUSH:
            case Program::LOAD:
            case Program::LOADN:
            case Program::LID:
            case Program::PLUS:
            case Program::MULT:
            case Program::BAND:
            case Program::BOR:
            case Program::BXOR:
            case Program::AND:
            case Program::LT:
            case Program::LE:
            case Program::EQ:
            case Program::MIN:
            case Program::MAX:
            case Program::UMINUS:
            case Program::NOT:
            case Program::COPY:
            case Program::POP:
            case Program::SWAP:
            case Program::JMP:
            case Program::JMPZ:
            case Program::NOP:
                return true;
            default:
                return false;
            }
        }

        /// Instructions that change the state.
        bool isWrite(int32_t opcode)
        {
            return opcode == Program::STORE || opcode == Program::STOREN || opcode == Program::ASSIGNN
                   || opcode == Program::INCREMENT || opcode == Program::CALL;
        }
    }

    bool Compiler::emitHoistedForall(const expression_t& forall, int32_t lower, int32_t upper,
                                     std::vector<uint32_t>& jumps)
    {
        // forall j: !(X && Y(j)) || Z(j), with X free of j, holds exactly when
        // !X || forall j: !Y(j) || Z(j): an unrolled pairwise property (two
        // processes never both in a location) then tests X once instead of once
        // per instance. X is evaluated once before the instances instead of at
        // the start of each; that is unobservable only when X can neither fail
        // nor change anything and nothing in the body changes what X reads.
        const KIVO::symbol_t bound = forall[0].getSymbol();
        const expression_t& body = forall[1];
        if (body.getKind() != OR || body[0].getKind() != NOT || callsFunction(body)) {
            return false;
        }
        std::vector<expression_t> parts;
        collectConjuncts(body[0][0], parts);
        size_t prefix = 0;
        while (prefix < parts.size() && !mentions(parts[prefix], bound)) {
            ++prefix;
        }
        if (prefix == 0) {
            return false;
        }
        auto patch = [this](const std::vector<uint32_t>& pending) {
            const int32_t target = static_cast<int32_t>(program->currentAddress());
            for (uint32_t address : pending) {
                program->setWord(address + 1, target);
            }
        };
        const uint32_t start = program->currentAddress();
        std::vector<uint32_t> holds;  // X is false: the forall holds
        for (size_t k = 0; k < prefix; ++k) {
            emitBranch(parts[k], false, holds);
        }
        const uint32_t prefixEnd = program->size();
        const size_t outerJumps = jumps.size();
        for (int64_t v = lower; v <= upper; ++v) {
            const int32_t value = static_cast<int32_t>(v);
            std::vector<uint32_t> next;  // this instance holds
            for (size_t k = prefix; k < parts.size(); ++k) {
                emitBranch(substitute(parts[k], bound, value), false, next);
            }
            emitBranch(substitute(body[1], bound, value), false, jumps);
            patch(next);
        }
        for (uint32_t address = start; address < program->size();
             address += 1 + Program::operandCount(program->at(address))) {
            const int32_t opcode = program->at(address);
            if (address < prefixEnd ? !isHarmless(opcode) : isWrite(opcode)) {
                program->truncate(start);
                jumps.resize(outerJumps);
                return false;
            }
        }
        patch(holds);
        return true;
    }

    void Compiler::emitBranch(const expression_t& expression, bool jumpWhen, std::vector<uint32_t>& jumps)
    {
        const position_t position = expression.getPosition();
        const int32_t start = position.start;
        const int32_t end = position.end;
        // A jump whose target is not known yet; its operand is patched later.
        auto jump = [&](int32_t opcode) {
            jumps.push_back(program->currentAddress());
            program->emit(start, end, opcode, 0);
        };
        auto patchHere = [&](const std::vector<uint32_t>& pending) {
            const int32_t target = static_cast<int32_t>(program->currentAddress());
            for (uint32_t address : pending) {
                program->setWord(address + 1, target);
            }
        };

        const int kind = expression.getKind();
        switch (kind) {
        case NOT:
            emitBranch(expression[0], !jumpWhen, jumps);
            return;
        case AND:
        case OR: {
            // The operator decides at its left operand when that has the
            // operator's short-cut truth (false for and, true for or).
            const bool shortCut = kind == OR;
            if (jumpWhen == shortCut) {
                emitBranch(expression[0], jumpWhen, jumps);
                emitBranch(expression[1], jumpWhen, jumps);
            } else {
                std::vector<uint32_t> decided;
                emitBranch(expression[0], shortCut, decided);
                emitBranch(expression[1], jumpWhen, jumps);
                patchHere(decided);
            }
            return;
        }
        case FORALL:
        case EXISTS: {
            const KIVO::symbol_t bound = expression[0].getSymbol();
            const std::pair<expression_t, expression_t> range = bound.getType().getRange();
            const int32_t lower = evaluateConstant(range.first);
            const int32_t upper = evaluateConstant(range.second);
            // Like a chain of and (forall) or or (exists) over the instances.
            const bool shortCut = kind == EXISTS;
            if (upper < lower) {
                if (jumpWhen != shortCut) {
                    jump(Program::JMP);  // the empty forall holds, the empty exists does not
                }
                return;
            }
            const UnrollingScope unrolling(unrolledCopies, int64_t(upper) - lower + 1, start, end);
            if (kind == FORALL && !jumpWhen && emitHoistedForall(expression, lower, upper, jumps)) {
                return;
            }
            std::vector<uint32_t> decided;
            std::vector<uint32_t>& early = jumpWhen == shortCut ? jumps : decided;
            for (int64_t v = lower; v < upper; ++v) {
                emitBranch(substitute(expression[1], bound, static_cast<int32_t>(v)), shortCut, early);
            }
            emitBranch(substitute(expression[1], bound, upper), jumpWhen, jumps);
            patchHere(decided);
            return;
        }
        default:
            emitValue(expression);
            if (jumpWhen) {
                program->emit(start, end, Program::NOT);
            }
            jump(Program::JMPZ);
            return;
        }
    }

    Symbol* Compiler::emitReference(const expression_t& expression)
    {
        Symbol* node = emitExpression(expression);
        if (node == nullptr) {
            throw Bug("Expression does not evaluate to a reference");
        }
        return node;
    }

    int32_t Compiler::emitComparedLocation(const expression_t& expression)
    {
        if (!readsBoolsThroughReference(expression)) {
            return emitReference(expression)->size;
        }
        // compareN compares the words as stored: the converted words go to
        // cells of this place first.
        const type_t type = expression.getType();
        std::vector<bool> leaves;
        collectBoolLeaves(type, type, leaves);
        const int32_t size = static_cast<int32_t>(leaves.size());
        emitConvertedCopy(type, expression, size);
        return size;
    }

    void Compiler::emitConvertedCopy(const type_t& type, const expression_t& source, int32_t words)
    {
        const position_t position = source.getPosition();
        program->emit(position.start, position.end, Program::PUSH, addUnnamedCells(words));
        emitValueAs(type, source);
        program->emit(position.start, position.end, Program::STOREN, words);
    }

    int32_t Compiler::addUnnamedCells(int32_t count)
    {
        const int32_t first = static_cast<int32_t>(variables->size());
        for (int32_t k = 0; k < count; ++k) {
            variables->addStatic("", std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max());
        }
        return first;
    }

    void Compiler::emitBoolOfLoaded(const Symbol* node, int32_t start, int32_t end)
    {
        if (node->type.is(BOOL) && isReachedThroughReference(node)) {
            program->emit(start, end, Program::NOT);
            program->emit(start, end, Program::NOT);
        }
    }

    void Compiler::checkClockAssignment(const expression_t& assignment)
    {
        // Refused when compiling only where no run could ever succeed, so that
        // a model whose value merely may exceed the limit (a variable with a
        // wide declared range) still loads and is judged by the values it
        // reaches.
        KIVO::range_t range;
        try {
            range = analyser->getRange(assignment[1]);
        } catch (const UndefinedRangeException&) {
            return;
        }
        if (!range.isEmpty() && (range.lower > CLOCK_BOUND_LIMIT || range.upper < 0)) {
            const position_t position = assignment.getPosition();
            throw CompileError("$Out_of_range_clock_assignment", position.start, position.end);
        }
    }

    void Compiler::emitClockConstraint(const expression_t& i, const expression_t& j, bool negate,
                                       const expression_t& bound, bool strict)
    {
        for (const expression_t* clock : {&i, &j}) {
            if (clock->empty()) {
                program->emit(0, -1, Program::PUSH, 0);
            } else {
                emitValue(*clock);
            }
        }
        if (bound.empty()) {
            program->emit(0, -1, Program::PUSH, 0);
        } else {
            emitValue(bound);
            if (negate) {
                program->emit(0, -1, Program::UMINUS);
            }
        }
        program->emit(0, -1, Program::CEXPR, strict ? 1 : 0);
    }

    void Compiler::collectClockTerms(ClockTerms& terms, const expression_t& expression, bool positive)
    {
        // Asked through the type predicate: a ranged int (int[0,5]) wraps its
        // int kind, and must join the bound like a plain one.
        if (expression.getType().isIntegral()) {
            const type_t intType = type_t::createPrimitive(INT);
            if (terms.bound.empty()) {
                terms.bound = positive
                                  ? expression_t::createUnary(UNARY_MINUS, expression, position_t(), intType)
                                  : expression;
            } else {
                terms.bound = expression_t::createBinary(positive ? MINUS : PLUS, terms.bound, expression,
                                                         position_t(), intType);
            }
            return;
        }
        switch (expression.getKind()) {
        case PLUS:
            collectClockTerms(terms, expression[0], positive);
            collectClockTerms(terms, expression[1], positive);
            break;
        case MINUS:
            collectClockTerms(terms, expression[0], positive);
            collectClockTerms(terms, expression[1], !positive);
            break;
        default:
            (positive ? terms.positive : terms.negative) = expression;
            break;
        }
    }

    Symbol* Compiler::emitExpression(const expression_t& expression)
    {
        if (expression.empty()) {
            throw Bug("Cannot build expression");
        }
        const position_t position = expression.getPosition();
        const int32_t start = position.start;
        const int32_t end = position.end;
        const int kind = expression.getKind();

        if (kind != AND && kind != OR && kind != FORALL && kind != EXISTS) {
            const type_t type = expression.getType();
            if (type.isGuard() && !type.isIntegral()) {
                // Only comparisons have the two sides to collect from.
                if (!KIVO::isComparison(kind) || kind == NEQ) {
                    throw Bug(boost::format("Cannot normalise %1%") % expression.toString());
                }
                ClockTerms terms;
                collectClockTerms(terms, expression[0], true);
                collectClockTerms(terms, expression[1], false);
                switch (kind) {
                case LT:
                case LE:
                    emitClockConstraint(terms.positive, terms.negative, false, terms.bound, kind == LT);
                    break;
                case EQ:
                    emitClockConstraint(terms.positive, terms.negative, false, terms.bound, false);
                    emitClockConstraint(terms.negative, terms.positive, true, terms.bound, false);
                    program->emit(start, end, Program::AND);
                    break;
                case GE:
                case GT:
                    emitClockConstraint(terms.negative, terms.positive, true, terms.bound, kind == GT);
                    break;
                default:
                    throw Bug(boost::format("Cannot normalise %1%") % expression.toString());
                }
                return nullptr;
            }
        }

        const int32_t simple = simpleOpcode(kind);
        if (simple >= 0) {
            emitValue(expression[0]);
            emitValue(expression[1]);
            program->emit(start, end, simple);
            return nullptr;
        }

        switch (kind) {
        case MINUS:
            emitValue(expression[0]);
            emitValue(expression[1]);
            program->emit(start, end, Program::UMINUS);
            program->emit(start, end, Program::PLUS);
            return nullptr;
        case EQ:
        case NEQ:
            if (isScalarValue(expression[0].getType())) {
                emitValue(expression[0]);
                emitValue(expression[1]);
                program->emit(start, end, Program::EQ);
            } else {
                const int32_t size = emitComparedLocation(expression[0]);
                emitComparedLocation(expression[1]);
                program->emit(start, end, Program::COMPAREN, size);
            }
            if (kind == NEQ) {
                program->emit(start, end, Program::NOT);
            }
            return nullptr;
        case GE:
            emitValue(expression[0]);
            emitValue(expression[1]);
            program->emit(start, end, Program::LT);
            program->emit(start, end, Program::NOT);
            return nullptr;
        case GT:
            emitValue(expression[0]);
            emitValue(expression[1]);
            program->emit(start, end, Program::LE);
            program->emit(start, end, Program::NOT);
            return nullptr;
        case NOT:
            emitValue(expression[0]);
            program->emit(start, end, Program::NOT);
            return nullptr;
        case UNARY_MINUS:
            emitValue(expression[0]);
            program->emit(start, end, Program::UMINUS);
            return nullptr;
        case AND: {
            emitValue(expression[0]);
            program->emit(start, end, Program::COPY);
            const uint32_t jump = program->currentAddress();
            program->emit(start, end, Program::JMPZ, 0);
            emitValue(expression[1]);
            program->emit(start, end, Program::AND);
            program->setWord(jump + 1, static_cast<int32_t>(program->currentAddress()));
            return nullptr;
        }
        case OR: {
            emitValue(expression[0]);
            program->emit(start, end, Program::NOT);
            program->emit(start, end, Program::COPY);
            const uint32_t jump = program->currentAddress();
            program->emit(start, end, Program::JMPZ, 0);
            emitValue(expression[1]);
            program->emit(start, end, Program::NOT);
            program->emit(start, end, Program::AND);
            program->setWord(jump + 1, static_cast<int32_t>(program->currentAddress()));
            program->emit(start, end, Program::NOT);
            return nullptr;
        }
        case IDENTIFIER: {
            Symbol* node = current->find(expression.getSymbol());
            if (node == nullptr) {
                throw Bug("Undeclared identifier " + expression.toString());
            }
            program->emit(start, end, Program::PUSH, node->getAbsoluteOffset());
            if (node->isReference) {
                program->emit(start, end, Program::LOAD);
                node = node->firstChild.get();
            }
            return node;
        }
        case CONSTANT:
            program->emit(start, end, Program::PUSH, expression.getValue());
            return nullptr;
        case ARRAY: {
            Symbol* array = emitReference(expression[0]);
            emitValue(expression[1]);
            program->emit(start, end, Program::PUSH, -array->arrayLower);
            program->emit(start, end, Program::PLUS);
            Symbol* element = array->firstChild.get();
            program->emit(start, end, Program::ARRAY, array->arrayUpper - array->arrayLower + 1,
                          element == nullptr ? 0 : element->size);
            return element;
        }
        case DOT: {
            Symbol* record = emitReference(expression[0]);
            Symbol* field = record->findById(expression.getIndex());
            if (field == nullptr) {
                throw Bug("No such field in " + expression.toString());
            }
            program->emit(start, end, Program::PUSH, field->offset);
            program->emit(start, end, Program::PLUS);
            if (field->isReference) {
                program->emit(start, end, Program::LOAD);
                field = field->firstChild.get();
            }
            return field;
        }
        case POSTINCREMENT:
        case POSTDECREMENT:
            emitReference(expression[0]);
            program->emit(start, end, Program::COPY);
            program->emit(start, end, Program::LOAD);
            program->emit(start, end, Program::SWAP);
            program->emit(start, end, Program::COPY);
            program->emit(start, end, Program::LOAD);
            program->emit(start, end, Program::PUSH, kind == POSTINCREMENT ? 1 : -1);
            program->emit(start, end, Program::PLUS);
            program->emit(start, end, Program::STORE);
            program->emit(start, end, Program::POP);
            return nullptr;
        case PREINCREMENT:
        case PREDECREMENT: {
            Symbol* node = emitReference(expression[0]);
            program->emit(start, end, Program::COPY);
            program->emit(start, end, Program::LOAD);
            program->emit(start, end, Program::PUSH, kind == PREINCREMENT ? 1 : -1);
            program->emit(start, end, Program::PLUS);
            program->emit(start, end, Program::STORE);
            return node;
        }
        case ASSIGN: {
            const type_t left = expression[0].getType();
            if (left.is(CLOCK)) {
                checkClockAssignment(expression);
            }
            Symbol* node = emitReference(expression[0]);
            if (left.is(INT) || left.is(SCALAR) || left.is(CLOCK)) {
                emitValue(expression[1]);
                program->emit(start, end, Program::STORE);
            } else if (left.is(BOOL)) {
                emitValue(expression[1]);
                if (expression.getType().is(BOOL)) {
                    program->emit(start, end, Program::NOT);
                    program->emit(start, end, Program::NOT);
                }
                program->emit(start, end, Program::STORE);
            } else if (left.is(RECORD) || left.is(ARRAY)) {
                if (needsBoolConversion(left, expression[1])) {
                    emitValueAs(left, expression[1]);
                    program->emit(start, end, Program::STOREN, node->size);
                } else if (emitExpression(expression[1]) != nullptr) {
                    program->emit(start, end, Program::ASSIGNN, node->size);
                } else {
                    program->emit(start, end, Program::STOREN, node->size);
                }
            } else {
                throw Bug("Not supported");
            }
            return node;
        }
        case ASSPLUS:
        case ASSMINUS: {
            Symbol* node = emitReference(expression[0]);
            if (expression[0].getType().is(BOOL)) {
                // Only -= reaches here with a bool: it gives 0 or 1, as the
                // other compound assignments do, instead of failing the range.
                program->emit(start, end, Program::COPY);
                program->emit(start, end, Program::LOAD);
                emitBoolOfLoaded(node, start, end);
                emitValue(expression[1]);
                if (kind == ASSMINUS) {
                    program->emit(start, end, Program::UMINUS);
                }
                program->emit(start, end, Program::PLUS);
                program->emit(start, end, Program::NOT);
                program->emit(start, end, Program::NOT);
                program->emit(start, end, Program::STORE);
                return node;
            }
            emitValue(expression[1]);
            if (kind == ASSMINUS) {
                program->emit(start, end, Program::UMINUS);
            }
            program->emit(start, end, Program::INCREMENT);
            return node;
        }
        case ASSDIV:
        case ASSMOD:
        case ASSMULT:
        case ASSAND:
        case ASSOR:
        case ASSXOR:
        case ASSLSHIFT:
        case ASSRSHIFT: {
            Symbol* node = emitReference(expression[0]);
            program->emit(start, end, Program::COPY);
            program->emit(start, end, Program::LOAD);
            emitBoolOfLoaded(node, start, end);
            emitValue(expression[1]);
            program->emit(start, end, compoundOpcode(kind));
            if (expression[0].getType().is(BOOL)) {
                program->emit(start, end, Program::NOT);
                program->emit(start, end, Program::NOT);
            }
            program->emit(start, end, Program::STORE);
            return node;
        }
        case LIST:
            checkListCount(expression);
            for (uint32_t i = 0; i < expression.getSize(); ++i) {
                emitValue(expression[i]);
            }
            return nullptr;
        case INLINEIF: {
            emitValue(expression[0]);
            const uint32_t elseJump = program->currentAddress();
            program->emit(start, end, Program::JMPZ, 0);
            Symbol* first = emitExpression(expression[1]);
            const uint32_t placeholders = program->emitPlaceholders(start, end, 3);
            const uint32_t elseAddress = program->currentAddress();
            Symbol* second = emitExpression(expression[2]);
            if (first == nullptr && second != nullptr) {
                program->emit(start, end, Program::LOAD);
            }
            const int32_t endAddress = static_cast<int32_t>(program->currentAddress());
            program->setWord(elseJump + 1, static_cast<int32_t>(elseAddress));
            if (first != nullptr && second == nullptr) {
                program->setWord(placeholders, Program::LOAD);
                program->setWord(placeholders + 1, Program::JMP);
                program->setWord(placeholders + 2, endAddress);
            } else {
                program->setWord(placeholders, Program::JMP);
                program->setWord(placeholders + 1, endAddress);
                program->setWord(placeholders + 2, Program::NOP);
            }
            if (first == nullptr || second == nullptr) {
                return nullptr;
            }
            // The reader converts the bools of the node given back, so the one
            // read through a reference wins.
            return holdsBoolsThroughReference(second) && !holdsBoolsThroughReference(first) ? second : first;
        }
        case COMMA: {
            emitExpression(expression[0]);
            program->emit(start, end, Program::POP);
            return emitExpression(expression[1]);
        }
        case SYNC:
            emitValue(expression[0]);
            if (expression.getSync() == SYNC_QUE) {
                program->emit(start, end, Program::UMINUS);
            }
            return nullptr;
        case FUNCALL:
            break;
        case FORALL:
        case EXISTS: {
            const KIVO::symbol_t bound = expression[0].getSymbol();
            const std::pair<expression_t, expression_t> range = bound.getType().getRange();
            const int32_t lower = evaluateConstant(range.first);
            const int32_t upper = evaluateConstant(range.second);
            const bool forall = kind == FORALL;
            if (upper < lower) {
                program->emit(start, end, Program::PUSH, forall ? 1 : 0);
                return nullptr;
            }
            const UnrollingScope unrolling(unrolledCopies, int64_t(upper) - lower + 1, start, end);
            std::vector<uint32_t> exits;
            for (int64_t v = lower; v < upper; ++v) {
                emitValue(substitute(expression[1], bound, static_cast<int32_t>(v)));
                if (!forall) {
                    program->emit(start, end, Program::NOT);
                }
                exits.push_back(program->currentAddress());
                program->emit(start, end, Program::JMPZ, 0);
            }
            emitValue(substitute(expression[1], bound, upper));
            const uint32_t jump = program->currentAddress();
            program->emit(start, end, Program::JMP, 0);
            const int32_t shortcut = static_cast<int32_t>(program->currentAddress());
            program->emit(start, end, Program::PUSH, forall ? 0 : 1);
            const int32_t endAddress = static_cast<int32_t>(program->currentAddress());
            for (uint32_t exit : exits) {
                program->setWord(exit + 1, shortcut);
            }
            program->setWord(jump + 1, endAddress);
            return nullptr;
        }
        default:
            throw Bug("Cannot build expression");
        }

        return emitCall(expression);
    }

    bool Compiler::needsBoolConversion(const type_t& target, const expression_t& source) const
    {
        if (!target.is(RECORD) && !target.is(ARRAY)) {
            return (target.is(BOOL) && !isBoolValued(source)) || readsBoolsThroughReference(source);
        }
        switch (source.getKind()) {
        case LIST:
            for (uint32_t i = 0; i < source.getSize(); ++i) {
                if (target.is(RECORD) && i >= target.getRecordSize()) {
                    return false;
                }
                const type_t part = target.is(RECORD) ? target.getSub(i) : target.getElement();
                if (needsBoolConversion(part, source[i])) {
                    return true;
                }
            }
            return false;
        case INLINEIF:
            return needsBoolConversion(target, source[1]) || needsBoolConversion(target, source[2]);
        case COMMA:
            return needsBoolConversion(target, source[1]);
        default:
            return typeNeedsBool(target, source.getType()) || readsBoolsThroughReference(source);
        }
    }

    Symbol* Compiler::findLocationNode(const expression_t& expression) const
    {
        const int kind = expression.getKind();
        if (kind == PREINCREMENT || kind == PREDECREMENT || KIVO::isAssignment(kind)) {
            return findLocationNode(expression[0]);
        }
        Symbol* node = nullptr;
        switch (kind) {
        case IDENTIFIER:
            node = current->find(expression.getSymbol());
            break;
        case ARRAY:
            node = findLocationNode(expression[0]);
            return node == nullptr ? nullptr : node->firstChild.get();
        case DOT:
            node = findLocationNode(expression[0]);
            node = node == nullptr ? nullptr : node->findById(expression.getIndex());
            break;
        case COMMA:
            return findLocationNode(expression[1]);
        default:
            return nullptr;
        }
        return node != nullptr && node->isReference ? node->firstChild.get() : node;
    }

    bool Compiler::readsBoolsThroughReference(const expression_t& expression) const
    {
        switch (expression.getKind()) {
        case INLINEIF:
            return readsBoolsThroughReference(expression[1]) || readsBoolsThroughReference(expression[2]);
        case COMMA:
            return readsBoolsThroughReference(expression[1]);
        default:
            return hasBoolLeaf(expression.getType())
                   && isReachedThroughReference(findLocationNode(expression));
        }
    }

    bool Compiler::holdsBoolsThroughReference(const Symbol* node)
    {
        return isReachedThroughReference(node) && hasBoolLeaf(node->type);
    }

    void Compiler::checkListCount(const expression_t& list)
    {
        const type_t type = list.getType();
        if (!type.is(ARRAY)) {
            return;  // lists of records are not counted
        }
        const std::pair<expression_t, expression_t> range = type.getArraySize().getRange();
        const int64_t lower = evaluateConstant(range.first);
        const int64_t upper = evaluateConstant(range.second);
        if (upper - lower + 1 != int64_t(list.getSize())) {
            const position_t position = list.getPosition();
            throw CompileError("$Wrong_number_of_elements_in_array_initialiser", position.start,
                               position.end);
        }
    }

    void Compiler::collectBoolLeaves(const type_t& target, const type_t& source, std::vector<bool>& leaves,
                                     bool throughReference)
    {
        if (target.is(RECORD)) {
            const uint32_t fields = source.is(RECORD) ? source.getRecordSize() : 0;
            for (uint32_t i = 0; i < target.getRecordSize(); ++i) {
                collectBoolLeaves(target.getSub(i), i < fields ? source.getSub(i) : type_t(), leaves,
                                  throughReference);
            }
        } else if (target.is(ARRAY)) {
            const std::pair<expression_t, expression_t> range = target.getArraySize().getRange();
            const int64_t count = int64_t(evaluateConstant(range.second)) - evaluateConstant(range.first) + 1;
            std::vector<bool> element;
            collectBoolLeaves(target.getElement(), source.is(ARRAY) ? source.getElement() : type_t(), element,
                              throughReference);
            for (int64_t i = 0; i < count; ++i) {
                leaves.insert(leaves.end(), element.begin(), element.end());
            }
        } else if (source.is(BOOL)) {
            leaves.push_back(throughReference);
        } else {
            leaves.push_back(target.is(BOOL));
        }
    }

    void Compiler::emitValueAs(const type_t& target, const expression_t& source)
    {
        if (!needsBoolConversion(target, source)) {
            emitValue(source);
            return;
        }
        const position_t position = source.getPosition();
        const int32_t start = position.start;
        const int32_t end = position.end;
        if (!target.is(RECORD) && !target.is(ARRAY)) {
            emitValue(source);  // a bool read through a reference is 0 or 1 already
            if (target.is(BOOL) && !isBoolValued(source)) {
                program->emit(start, end, Program::NOT);
                program->emit(start, end, Program::NOT);
            }
            return;
        }
        switch (source.getKind()) {
        case LIST:
            checkListCount(source);
            for (uint32_t i = 0; i < source.getSize(); ++i) {
                emitValueAs(target.is(RECORD) ? target.getSub(i) : target.getElement(), source[i]);
            }
            return;
        case INLINEIF: {
            emitValue(source[0]);
            emitChoice(
                *program, start, end, [&] { emitValueAs(target, source[1]); },
                [&] { emitValueAs(target, source[2]); });
            return;
        }
        case COMMA:
            emitExpression(source[0]);
            program->emit(start, end, Program::POP);
            emitValueAs(target, source[1]);
            return;
        default:
            break;
        }
        // A record or array of another type, or read through a reference.
        Symbol* node = emitReference(source);
        std::vector<bool> leaves;
        collectBoolLeaves(target, source.getType(), leaves, isReachedThroughReference(node));
        emitLeaves(leaves, start, end);
    }

    void Compiler::emitLeaves(const std::vector<bool>& leaves, int32_t start, int32_t end)
    {
        // The words one by one, through a cell of this place that keeps the
        // location while they are loaded.
        const int32_t cell = addUnnamedCells(1);
        program->emit(start, end, Program::PUSH, cell);
        program->emit(start, end, Program::SWAP);
        program->emit(start, end, Program::STORE);
        program->emit(start, end, Program::POP);
        for (size_t k = 0; k < leaves.size();) {
            size_t last = k;
            while (last < leaves.size() && !leaves[last]) {
                ++last;
            }
            program->emit(start, end, Program::LID, cell);
            program->emit(start, end, Program::PUSH, static_cast<int32_t>(k));
            program->emit(start, end, Program::PLUS);
            if (last > k) {
                program->emit(start, end, Program::LOADN, static_cast<int32_t>(last - k));
                k = last;
            } else {
                program->emit(start, end, Program::LOAD);
                program->emit(start, end, Program::NOT);
                program->emit(start, end, Program::NOT);
                ++k;
            }
        }
    }

    Symbol* Compiler::emitCall(const expression_t& call)
    {
        const position_t position = call.getPosition();
        const int32_t start = position.start;
        const int32_t end = position.end;
        Symbol* function = emitReference(call[0]);
        Symbol* result = function->firstChild.get();
        if (result == nullptr) {
            throw Bug("Function without a return-value layout");
        }
        const bool isVoid = result->type.is(VOID_TYPE);
        // Storage is one per function, so an argument that calls a function
        // may run this callee too (itself or through others) and move its
        // result slot and overwrite the parameters set so far. Then every
        // argument is evaluated onto the stack first, and the parameters and
        // the result slot are set only afterwards, the last argument first.
        bool deferred = false;
        for (uint32_t i = 1; i < call.getSize(); ++i) {
            deferred = deferred || callsFunction(call[i]);
        }
        auto setResultSlot = [&](int32_t area) {
            program->emit(start, end, Program::COPY);
            program->emit(start, end, Program::PUSH, 1);
            program->emit(start, end, Program::PLUS);
            program->emit(start, end, Program::PUSH, area);
            program->emit(start, end, Program::STORE);
            program->emit(start, end, Program::POP);
        };
        int32_t area = 0;
        if (!isVoid) {
            area = static_cast<int32_t>(variables->size());
            allocateVariable("return ", result);
            if (!deferred) {
                setResultSlot(area);
            }
        }
        // The instruction that stores an argument's words, left above the
        // parameter's index, into the parameter.
        struct Store
        {
            int32_t opcode;
            int32_t words;
        };
        std::vector<Store> pending;
        Symbol* parameter = result->nextSibling.get();
        for (uint32_t i = 1; i < call.getSize() && parameter != nullptr; ++i) {
            const expression_t& argument = call[i];
            if (deferred) {
                emitReference(call[0]);  // the arguments before lie above the function's own index
            } else {
                program->emit(start, end, Program::COPY);
            }
            program->emit(start, end, Program::PUSH, parameter->offset);
            program->emit(start, end, Program::PLUS);
            const bool compound = parameter->type.is(RECORD) || parameter->type.is(ARRAY);
            const Store values =
                compound ? Store{Program::STOREN, parameter->size} : Store{Program::STORE, 0};
            Store store = {Program::STORE, 0};
            Symbol* referred = parameter->firstChild.get();
            if (!parameter->isReference) {
                if (needsBoolConversion(parameter->type, argument)) {
                    emitValueAs(parameter->type, argument);
                    store = values;
                } else if (Symbol* location = emitExpression(argument)) {
                    if (deferred) {
                        // Loaded now: a later argument may change the variable.
                        program->emit(start, end, Program::LOADN, location->size);
                        store = values;
                    } else {
                        store = {Program::ASSIGNN, parameter->size};
                    }
                } else {
                    store = values;
                }
            } else if (referred != nullptr && needsBoolConversion(referred->type, argument)
                       && !namesVariable(argument)) {
                // A call's result of another type, bound to a constant
                // reference: a copy in cells of this call site, with bools.
                emitConvertedCopy(referred->type, argument, referred->size);
            } else if (emitExpression(argument) == nullptr) {
                if (parameter->type.is(BOOL) && !argument.getType().is(BOOL)) {
                    program->emit(start, end, Program::NOT);
                    program->emit(start, end, Program::NOT);
                }
                program->emit(start, end, Program::PUSH, addUnnamedCells(1));
                program->emit(start, end, Program::SWAP);
                program->emit(start, end, Program::STORE);
            }
            if (deferred) {
                pending.push_back(store);
            } else {
                program->emit(start, end, store.opcode, store.words);
                program->emit(start, end, Program::POP);
            }
            parameter = parameter->nextSibling.get();
        }
        for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
            program->emit(start, end, it->opcode, it->words);
            program->emit(start, end, Program::POP);
        }
        if (deferred && !isVoid) {
            setResultSlot(area);
        }
        program->emit(start, end, Program::CALL);
        if (isVoid) {
            program->emit(start, end, Program::PUSH, 0);
            return nullptr;
        }
        program->emit(start, end, Program::PUSH, area);
        return result;
    }
}
