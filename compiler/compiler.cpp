/*
 * Turns a type-checked model into a System and into interpreter code. compile() first calls
 * prepare (fresh variable table, program, analyser and root layout symbol), then compiles the
 * globals, sizes the System by a saturated location count, instantiates every process, and adds
 * progress measures, before/after updates and priorities. Each compiled expression is code
 * appended to the one shared Program and ending in HALT; a ProgramExpression holds its entry
 * address, while plain constants and identifiers become shared Constant or Variable objects.
 * Compile-time evaluation runs freshly emitted code inside an EvaluationScope, which rolls back
 * the code window and the table size afterwards. Switches read once from the environment choose a
 * debug print, or a layout dump followed by process exit.
 */
#include "compiler/compiler.h"

#include "base/check.h"
#include "compiler/program_expression.h"
#include "model/exceptions.h"
#include "model/public_state.h"
#include "model/location.h"
#include "model/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>

using model::Bug;
using model::ChannelInfo;
using model::CompileError;
using model::Constant;
using model::ExpressionHandle;
using model::LocationTable;
using model::System;

using namespace KIVO::Constants;
using KIVO::expression_t;
using KIVO::symbol_t;
using KIVO::type_t;

namespace compiler
{
    // The environment is read once, on the first call. A variable counts as set when it exists,
    // whatever its value, and later changes to the environment are ignored.
    const CompilerSwitches& compilerSwitches()
    {
        static const CompilerSwitches switches = {
            std::getenv("ZALMIR_DEBUG_VM") != nullptr,
            std::getenv("ZALMIR_COMPILE_ONLY") != nullptr,
            std::getenv("ZALMIR_FORCE_FULL_PRIORITY_ORDER") != nullptr,
        };
        return switches;
    }

    // Flushes both the C++ and C output streams, because the dump may have gone through either,
    // and then ends the process with the given status.
    void exitAfterLayoutDump(int status)
    {
        std::cout.flush();
        std::fflush(stdout);
        std::exit(status);
    }

    namespace
    {
        // This limit is shared by every Compiler in the process. It starts at the maximum and can
        // only be lowered.
        int64_t unrolledCopiesLimitInForce = Compiler::MAX_UNROLLED_COPIES;
    }

    void Compiler::setUnrolledCopiesLimit(int64_t copies)
    {
        // A value outside 1..MAX_UNROLLED_COPIES fails the check.
        ZALMIR_CHECK(copies >= 1 && copies <= MAX_UNROLLED_COPIES);
        unrolledCopiesLimitInForce = copies;
    }

    int64_t Compiler::unrolledCopiesLimit()
    {
        return unrolledCopiesLimitInForce;
    }

    namespace detail
    {
        // The process-wide dump streams, lists and constant table: built on
        // first use and never torn down, so static objects may still use them.
        std::ostringstream& expressionsDump()
        {
            static std::ostringstream* const stream = new std::ostringstream();
            return *stream;
        }
        std::ostringstream& edgesDump()
        {
            static std::ostringstream* const stream = new std::ostringstream();
            return *stream;
        }
        std::ostringstream& locationsDump()
        {
            static std::ostringstream* const stream = new std::ostringstream();
            return *stream;
        }
        std::vector<int32_t>& initialLocations()
        {
            static std::vector<int32_t>* const list = new std::vector<int32_t>();
            return *list;
        }
        std::map<int32_t, ExpressionHandle>& constants()
        {
            // Maps a value to its shared Constant, so each integer gets at most one Constant
            // object across all compiles in the process.
            static std::map<int32_t, ExpressionHandle>* const table =
                new std::map<int32_t, ExpressionHandle>();
            return *table;
        }

        // Writes the indices comma-separated in ascending order, as the set stores them. An empty
        // set writes nothing.
        void writeIndices(std::ostream& out, const std::set<int32_t>& indices)
        {
            bool first = true;
            for (int32_t index : indices) {
                out << (first ? "" : ",") << index;
                first = false;
            }
        }

        // Appends one line of the form address:reads:writes:text. For example, entry 12 reading
        // cells 0 and 3 and writing cell 3 gives "12:0,3:3:" followed by the expression text.
        void writeExpressionLine(uint32_t address, const std::set<int32_t>& reads,
                                 const std::set<int32_t>& writes, const expression_t& expression)
        {
            std::ostringstream& out = expressionsDump();
            out << address << ":";
            writeIndices(out, reads);
            out << ":";
            writeIndices(out, writes);
            out << ":" << expression.toString(false) << "\n";
        }
    }

    using namespace detail;

    /// Saves the program's label window and the table's size on entry and
    /// restores both on every exit, a throwing evaluation included, so that a
    /// failed compile-time evaluation leaves no code or cells behind.
    struct Compiler::EvaluationScope
    {
        Compiler& compiler;
        uint32_t address;
        uint32_t size;
        bool keepVariables = false;

        // pushLabels returns the address where the new code starts. That address is both where
        // evaluation runs from and what popLabels restores.
        explicit EvaluationScope(Compiler& compiler)
            : compiler(compiler), address(compiler.program->pushLabels()), size(compiler.variables->size())
        {
        }
        ~EvaluationScope()
        {
            compiler.program->popLabels(address);
            if (!keepVariables) {
                compiler.variables->truncate(size);
            }
        }
        // Copying is forbidden, so exactly one destructor restores the saved state.
        EvaluationScope(const EvaluationScope&) = delete;
        EvaluationScope& operator=(const EvaluationScope&) = delete;
    };

    Compiler::Compiler(KIVO::TimedAutomataSystem* model) : scalarsets(this), model(model) {}

    // Drops the references explicitly in this order, analyser first and layout last, and releases
    // the memory of the initial values.
    Compiler::~Compiler()
    {
        initialValues.clear();
        initialValues.shrink_to_fit();
        analyser = base::Ref<ExpressionAnalyser>();
        program = base::Ref<Program>();
        variables = base::Ref<VariableTable>();
        system = base::Ref<System>();
        current = nullptr;
        layout = base::Ref<Symbol>();
    }

    int32_t Compiler::nextInitialValue()
    {
        // Initialisers are matched to their types by the type checker, so the
        // values normally suffice; a shortfall must not read past the end.
        const int32_t value = initialCursor < initialValues.size() ? initialValues[initialCursor] : 0;
        ++initialCursor;
        return value;
    }

    // Keeps the analyser on the same symbol. Before prepare there is no analyser, so only current
    // changes.
    void Compiler::setCurrentSymbol(Symbol* node)
    {
        current = node;
        if (analyser) {
            analyser->setCurrentSymbol(node);
        }
    }

    Variable* Compiler::getVariable(int32_t index) const
    {
        ZALMIR_CHECK(index >= 0 && static_cast<uint32_t>(index) < variables->size());
        return variables->at(index);
    }

    // Must run before anything is emitted, because it creates the table and program that all other
    // steps write to. The root symbol receives the global scope.
    void Compiler::prepare()
    {
        variables = new VariableTable();
        program = new Program(variables);
        analyser = new ExpressionAnalyser(this, variables.get());
        layout = new Symbol();
        setCurrentSymbol(layout.get());
        layout->addScope(model->getGlobals().frame);
    }

    void Compiler::compileGlobals()
    {
        // Each global child goes through layout, initial values and then declarations before the
        // next child starts, with an empty name prefix.
        for (Symbol* child = layout->firstChild.get(); child != nullptr; child = child->nextSibling.get()) {
            computeLayout(child);
            computeInitialValues(child);
            compileDeclarations(std::string(), child);
        }
    }

    Symbol* Compiler::findProcessNode(const KIVO::instance_t& process) const
    {
        Symbol* node = current->find(process.symbol);
        if (node == nullptr) {
            throw Bug("No layout for process " + process.symbol.getName());
        }
        return node;
    }

    // Multiplies the widths of the unbound levels, following the first child down. For levels
    // [0,3] and [1,2] the result is 4*2 = 8, and a level with upper < lower gives 0. The count
    // stops early when a level has no child.
    uint64_t Compiler::countInstances(Symbol* node)
    {
        // Clamped at 0 per level and saturated, so that an empty range gives no
        // instance and a huge product cannot wrap below the location limit.
        const uint64_t ceiling = uint64_t(LocationTable::MAX_LOCATIONS) + 1;
        const KIVO::instance_t* instance = node->getDataAs<KIVO::instance_t>();
        const int32_t levels = instance == nullptr ? 0 : instance->unbound;
        uint64_t count = 1;
        Symbol* level = node;
        for (int32_t i = 0; i < levels && level != nullptr; ++i) {
            const int64_t width = int64_t(level->arrayUpper) - int64_t(level->arrayLower) + 1;
            count = width <= 0
                        ? 0
                        : std::min(ceiling, count * uint64_t(std::min<int64_t>(width, int64_t(ceiling))));
            level = level->firstChild.get();
        }
        return count;
    }

    // Sums instances times locations over the processes, with each term and the total capped at
    // MAX_LOCATIONS+1. That one-past value marks the model as over the limit. A process without an
    // origin contributes 0.
    uint64_t Compiler::countLocations()
    {
        const uint64_t ceiling = uint64_t(LocationTable::MAX_LOCATIONS) + 1;
        uint64_t total = 0;
        for (const KIVO::instance_t& process : model->getProcesses()) {
            Symbol* node = findProcessNode(process);
            const uint64_t locations = process.origin == nullptr ? 0 : process.origin->locations.size();
            total = std::min(ceiling, total + std::min(ceiling, countInstances(node) * locations));
        }
        return total;
    }

    base::Ref<System> Compiler::compile()
    {
        prepare();
        compileGlobals();

        const uint64_t locations = countLocations();
        // Beyond the limit the System refuses with its RuntimeError.
        system = new System(
            static_cast<uint32_t>(std::min<uint64_t>(locations, LocationTable::MAX_LOCATIONS + 1u)));

        // Every process is instantiated under its layout node's name, starting from an empty value
        // list.
        for (const KIVO::instance_t& process : model->getProcesses()) {
            Symbol* node = findProcessNode(process);
            std::vector<int32_t> values;
            instantiateProcess(node->name, node, values);
        }

        compileProgressMeasures(model->getGlobals().progress);

        const expression_t before = model->getBeforeUpdate();
        // The global before and after updates are compiled only when the model has them, and as
        // full expressions, so their assignments are kept.
        if (!before.empty()) {
            system->addBeforeUpdate(ExpressionHandle(compileExpression(before).get()));
        }
        const expression_t after = model->getAfterUpdate();
        if (!after.empty()) {
            system->addAfterUpdate(ExpressionHandle(compileExpression(after).get()));
        }

        if (model->hasPriorityDeclaration()) {
            compilePriorities();
        }

        // The debug print wins over compile-only and lets compile() return normally. Compile-only
        // dumps the layout and ends the process with 0, so it never returns.
        if (compilerSwitches().debugVm) {
            writeDebugPrint(std::cout);
        } else if (compilerSwitches().compileOnly) {
            writeLayoutDump(std::cout);
            exitAfterLayoutDump(0);
        }
        return system;
    }

    void Compiler::compilePriorities()
    {
        const uint32_t channels = ChannelInfo::size();
        system->hasPriorities = true;
        system->initPriorities();
        // Entry 0 stands for the default priority, and 1..channels stand for the channels. Each
        // entry records whether any declaration named it.
        std::vector<bool> mentioned(channels + 1, false);

        for (const KIVO::chan_priority_t& declaration : model->getChanPriorities()) {
            std::vector<uint32_t> currentLevel;
            std::vector<uint32_t> previousLevel;
            collectChannels(declaration.head, currentLevel, mentioned);
            for (const auto& entry : declaration.tail) {
                // A '<' closes the current level and registers it together with the previous one;
                // any other separator adds to the current level. For "a, b < c", the level [a,b]
                // is registered against an empty previous level, and [c] is registered against
                // [a,b] at the end.
                if (entry.first == '<') {
                    system->addPriorities(currentLevel, previousLevel);
                    previousLevel = currentLevel;
                    currentLevel.clear();
                }
                collectChannels(entry.second, currentLevel, mentioned);
            }
            system->addPriorities(currentLevel, previousLevel);
        }

        if (!compilerSwitches().forceFullPriorityOrder) {
            // Without forced ordering, the default level is set only when some declaration
            // mentioned it.
            if (mentioned[0]) {
                system->setDefaultPriority(mentioned);
            }
        } else {
            // Forced ordering needs a single declaration. If that declaration does not mention the
            // default, its head is placed as the level next to {0}, so the default still takes
            // part in one chain.
            if (model->getChanPriorities().size() >= 2) {
                throw CompileError("$Priority_declaration_must_be_on_single_line", 0, -1);
            }
            // Without any channel-priority declaration there is nothing to
            // order against the default entry.
            if (!mentioned[0] && !model->getChanPriorities().empty()) {
                std::vector<uint32_t> first;
                collectChannels(model->getChanPriorities().front().head, first, mentioned);
                system->addPriorities(first, std::vector<uint32_t>{0});
                mentioned[0] = true;
            }
            system->setDefaultPriority(mentioned);
        }

        std::string message;
        // On failure, computePriorities fills message, which is reported as a CompileError at
        // position 0, -1.
        if (!system->computePriorities(message)) {
            throw CompileError(message, 0, -1);
        }
        // In forced mode, a computed order that is not total counts as an internal error.
        if (compilerSwitches().forceFullPriorityOrder && !system->totalOrder) {
            throw Bug("Priority-order not total");
        }
    }

    void Compiler::writeDebugPrint(std::ostream& out) const
    {
        // The symbol tree is printed only when there is a current symbol; the variables and the
        // program are always printed.
        if (current != nullptr) {
            current->print("", out);
        }
        variables->print(out);
        out << std::endl;
        program->print(out);
        out << std::endl;
    }

    void Compiler::writeLayoutDump(std::ostream& out) const
    {
        // Each section starts with its name and '#' lines describing the format of its fields.
        out << "layout\n"
            << "#index:const:value\n"
            << "#index:clock:nr:name\n"
            << "#index:var:min:max:init:nr:name\n"
            << "#index:meta:min:max:init:nr:name\n"
            << "#index:cost\n"
            << "#index:location:flags:name\n"
            << "#index:static:min:max:name\n";
        variables->print(out);
        out << "\n";

        out << "instructions\n"
            << "#address: opcode\n";
        program->print(out);
        out << "\n";

        out << "processes\n"
            << "#index:initial:name\n";
        const std::vector<int32_t>& initial = initialLocations();
        for (size_t i = 0; i < system->processes.size(); ++i) {
            // A process with no recorded initial location prints -1.
            out << i << ":" << (i < initial.size() ? initial[i] : -1) << ":" << system->processes[i]->name
                << "\n";
        }
        out << "\n";

        out << "locations\n"
            << "#index:process:invariant\n"
            << locationsDump().str() << "\n";

        out << "edges\n"
            << "#process:source:target:guard:sync:update\n"
            << edgesDump().str() << "\n";

        out << "expressions\n"
            << "#address:reads:writes:text\n"
            << expressionsDump().str();
    }

    // ---- evaluable expressions and constants ----

    ExpressionHandle Compiler::makeConstant(int32_t value)
    {
        // In compile-only mode every constant gets its own PUSH/HALT code, so that it shows up in
        // the dump. Otherwise one shared Constant per value is returned.
        if (compilerSwitches().compileOnly) {
            const uint32_t entry = program->currentAddress();
            program->emit(0, -1, Program::PUSH, value);
            program->emit(0, -1, Program::HALT);
            return ExpressionHandle(new ProgramExpression(program, entry));
        }
        // operator[] inserts an empty handle for a new value, which is filled on first use and
        // reused afterwards.
        ExpressionHandle& constant = constants()[value];
        if (!constant) {
            constant = new Constant(value);
        }
        return constant;
    }

    ExpressionHandle Compiler::makeExpression(const expression_t& expression)
    {
        if (!compilerSwitches().compileOnly) {
            switch (expression.getKind()) {
            case CONSTANT:
                return makeConstant(expression.getValue());
            // An identifier maps directly to its Variable cell. For a reference, that cell is
            // evaluated without a state, and the result gives the index of the cell it refers to.
            case IDENTIFIER: {
                Symbol* node = current->find(expression.getSymbol());
                if (node == nullptr) {
                    throw Bug("Undeclared identifier " + expression.toString());
                }
                Variable* variable = getVariable(node->getAbsoluteOffset());
                if (node->isReference) {
                    variable = getVariable(variable->evaluate(Program::noState()));
                }
                return ExpressionHandle(variable);
            }
            case SYNC:
                if (expression[0].getKind() == IDENTIFIER) {
                    Symbol* node = current->find(expression[0].getSymbol());
                    if (node == nullptr) {
                        throw Bug("Undeclared identifier " + expression.toString());
                    }
                    Variable* variable = getVariable(node->getAbsoluteOffset());
                    if (node->isReference) {
                        variable = getVariable(variable->evaluate(Program::noState()));
                    }
                    const int32_t channel = variable->evaluate(Program::noState());
                    // A synchronisation on a named channel becomes the channel number as a
                    // constant, negated for SYNC_QUE. Channel 3 with '?' gives -3.
                    return makeConstant(expression.getSync() == SYNC_QUE ? -channel : channel);
                }
                break;
            default:
                break;
            }
        }
        // All other expressions are emitted as value code ending in HALT at the expression's
        // position. In compile-only mode, the read set also includes the cells the expression may
        // index.
        const uint32_t entry = program->currentAddress();
        emitValue(expression);
        const KIVO::position_t position = expression.getPosition();
        program->emit(position.start, position.end, Program::HALT);
        if (compilerSwitches().compileOnly) {
            std::set<int32_t> reads;
            std::set<int32_t> writes;
            analyser->collectReads(expression, reads);
            PossibleIndexSet possible;
            analyser->collectPossibleIndex(expression, possible);
            for (const PossibleIndex& index : possible) {
                reads.insert(index.index);
            }
            analyser->collectWrites(expression, writes);
            writeExpressionLine(entry, reads, writes, expression);
        }
        return ExpressionHandle(new ProgramExpression(program, entry));
    }

    ExpressionHandle Compiler::makeCondition(const expression_t& formula)
    {
        const int kind = formula.getKind();
        const bool structured = kind == AND || kind == OR || kind == NOT || kind == FORALL || kind == EXISTS;
        // Falls back to a value expression for anything that is not a connective or quantifier,
        // and also when the program is not optimising or compile-only is on.
        if (!structured || !program->isOptimising() || compilerSwitches().compileOnly) {
            return makeExpression(formula);
        }
        // A formula is only ever asked whether it holds, so its code may branch
        // on each part instead of building 0/1 values and combining them: an
        // unrolled quantifier then costs a test and a jump per instance.
        const KIVO::position_t position = formula.getPosition();
        const uint32_t entry = program->currentAddress();
        // emitBranch records the address of each jump that must go to false. Their operand words
        // at jump+1 are all patched to the code that pushes 0. The layout is the branches, then
        // PUSH 1 and HALT, then PUSH 0 and HALT.
        std::vector<uint32_t> falseJumps;
        emitBranch(formula, false, falseJumps);
        program->emit(position.start, position.end, Program::PUSH, 1);
        program->emit(position.start, position.end, Program::HALT);
        const int32_t falseAddress = static_cast<int32_t>(program->currentAddress());
        for (uint32_t jump : falseJumps) {
            program->setWord(jump + 1, falseAddress);
        }
        program->emit(position.start, position.end, Program::PUSH, 0);
        program->emit(position.start, position.end, Program::HALT);
        return ExpressionHandle(new ProgramExpression(program, entry));
    }

    ExpressionHandle Compiler::compileExpression(const expression_t& expression)
    {
        const uint32_t entry = program->currentAddress();
        // Uses emitExpression, the same path evaluateValues takes for locations. In compile-only
        // mode, unlike makeExpression, the dump gets no possible indices.
        emitExpression(expression);
        const KIVO::position_t position = expression.getPosition();
        program->emit(position.start, position.end, Program::HALT);
        if (compilerSwitches().compileOnly) {
            std::set<int32_t> reads;
            std::set<int32_t> writes;
            analyser->collectReads(expression, reads);
            analyser->collectWrites(expression, writes);
            writeExpressionLine(entry, reads, writes, expression);
        }
        return ExpressionHandle(new ProgramExpression(program, entry));
    }

    int32_t Compiler::evaluateConstant(const expression_t& expression)
    {
        // The code goes into the scope's window, runs from its start address with no state, and
        // the result is read from the stack slot that run returns. The scope then removes the code
        // and any cells, even if run throws.
        EvaluationScope scope(*this);
        emitValue(expression);
        const KIVO::position_t position = expression.getPosition();
        program->emit(position.start, position.end, Program::HALT);
        const uint32_t slot = program->run(nullptr, scope.address);
        return program->getStack()[slot];
    }

    bool Compiler::evaluateValues(const expression_t& expression, std::vector<int32_t>& out, bool location)
    {
        bool isLocation = false;
        uint32_t slot = 0;
        {
            // If emission or run throws, keepVariables stays false and the cells are rolled back
            // too.
            EvaluationScope scope(*this);
            if (location) {
                isLocation = emitExpression(expression) != nullptr;
            } else {
                emitValue(expression);
            }
            const KIVO::position_t position = expression.getPosition();
            program->emit(position.start, position.end, Program::HALT);
            slot = program->run(nullptr, scope.address);
            // A location may name cells the expression allocated meanwhile.
            scope.keepVariables = isLocation;
        }
        const int32_t* stack = program->getStack();
        // Copies stack[1..slot] to the front of out, ahead of anything already there. For slot 3
        // these are stack[1], stack[2] and stack[3].
        out.insert(out.begin(), stack + 1, stack + 1 + slot);
        return isLocation;
    }

    expression_t Compiler::substitute(const expression_t& expression, const symbol_t& symbol, int32_t value)
    {
        if (expression.empty()) {
            return expression;
        }
        // Each occurrence of the symbol is replaced by a constant at the same source position.
        if (expression.getKind() == IDENTIFIER && expression.getSymbol() == symbol) {
            expression_t constant = expression_t::createConstant(value, expression.getPosition());
            return constant;
        }
        const uint32_t size = expression.getSize();
        if (size == 0) {
            return expression;
        }
        // A part without the symbol is shared, not copied: an unrolled quantifier
        // substitutes once per value, and most of its body does not change.
        expression_t copy;
        for (uint32_t i = 0; i < size; ++i) {
            expression_t part = substitute(expression[i], symbol, value);
            // A clone is made only when the first part actually changes. The clone already holds
            // the unchanged parts before it, and every later part is written into it. When nothing
            // changes, the original expression is returned.
            if (copy.empty()) {
                if (part.sameAs(expression[i])) {
                    continue;
                }
                copy = expression.clone();
            }
            copy[i] = part;
        }
        return copy.empty() ? expression : copy;
    }

    expression_t Compiler::extractClockConstraints(const expression_t& expression)
    {
        if (expression.empty()) {
            return expression;
        }
        if (expression.getKind() != AND) {
            const type_t type = expression.getType();
            // A conjunct is kept only if it is guard-typed and not integral; any other conjunct
            // becomes empty.
            return type.isGuard() && !type.isIntegral() ? expression : expression_t();
        }
        const expression_t left = extractClockConstraints(expression[0]);
        const expression_t right = extractClockConstraints(expression[1]);
        if (left.empty()) {
            return right;
        }
        if (right.empty()) {
            return left;
        }
        // For (x<3 && i==2) && y>1 this gives x<3 && y>1, built without a position and typed
        // CONSTRAINT. When nothing is kept, the result is empty.
        return expression_t::createBinary(AND, left, right, KIVO::position_t(),
                                          type_t::createPrimitive(CONSTRAINT));
    }

    // Each indexed cell is evaluated without a state, and the resulting value is added to out,
    // which is not cleared first.
    void Compiler::evaluateVariables(const std::set<int32_t>& indices, std::set<int32_t>& out)
    {
        for (int32_t index : indices) {
            out.insert(getVariable(index)->evaluate(Program::noState()));
        }
    }
}
