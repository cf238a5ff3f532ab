#ifndef ZALMIR_COMPILER_COMPILER_H
#define ZALMIR_COMPILER_COMPILER_H

// The model compiler: turns a type-checked model into the verifier's System
// of processes, locations and edges, one VariableTable that numbers every
// cell of model state, and one byte-code Program holding the code of every
// guard, invariant, update and function. The engine keeps the Compiler
// alive beside the System and compiles each property with it afterwards, so
// later code goes into the same Program and resolves names through the same
// layout tree.
//
// The compiler reads four environment switches, once, by presence alone:
// ZALMIR_DEBUG_VM (print the layout, the variables and the code after
// compiling), ZALMIR_COMPILE_ONLY (compile everything to byte code, print a
// layout dump and end the process with status 0),
// ZALMIR_FORCE_FULL_PRIORITY_ORDER (channel priorities must form a total
// order) and ZALMIR_DISABLE_OPTIMISER (read by the Program).

#include "base/object.h"
#include "compiler/constant_evaluator.h"
#include "compiler/expression_analyser.h"
#include "compiler/program.h"
#include "compiler/scalarset_info.h"
#include "compiler/symbol.h"
#include "compiler/variable_table.h"
#include "dbm/dbm_ref.h"
#include "kivo/statement.h"
#include "kivo/system.h"
#include "model/clock_expression.h"
#include "model/exceptions.h"
#include "model/expression.h"
#include "model/system.h"
#include "storage/discrete_storage.h"

#include <cstdint>
#include <iosfwd>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace compiler
{
    /// The environment switches, read once on first use.
    struct CompilerSwitches
    {
        bool debugVm;
        bool compileOnly;
        bool forceFullPriorityOrder;
    };
    const CompilerSwitches& compilerSwitches();

    /// Ends the process after the layout dump: flushes standard output and
    /// exits with status. Every exit of the compiler goes through here.
    [[noreturn]] void exitAfterLayoutDump(int status);

    class Compiler : public base::Object, public KIVO::StatementVisitor, public ConstantEvaluator
    {
    public:
        /// A compiler over a model the type checker accepted without errors;
        /// reads nothing of it yet. model is not owned and must outlive the
        /// compiler.
        explicit Compiler(KIVO::TimedAutomataSystem* model);
        /// Frees the initial values, releases the analyser, the program, the
        /// variables, the system and the layout tree, in that order.
        ~Compiler() override;

        Compiler(const Compiler&) = delete;
        Compiler& operator=(const Compiler&) = delete;

        // ---- the driver ----

        /// Compiles the whole model; call once. Fills the process-wide clock,
        /// variable and channel tables. Throws CompileError for faults of the
        /// model only compilation finds, CannotEvaluateExpression for failing
        /// compile-time evaluation, RuntimeError for a network beyond the
        /// location limit, Bug for internal faults. Under ZALMIR_COMPILE_ONLY
        /// without ZALMIR_DEBUG_VM it prints the layout dump and exits with 0.
        base::Ref<model::System> compile();

        ScalarsetInfo* getScalarsetInfo() { return &scalarsets; }
        bool hasScalarsets() const { return !scalarsets.isEmpty(); }
        /// True when some edge update may assign a clock a value above 0.
        /// Moves the current layout node while it runs.
        bool hasNonZeroClockAssignment();

        /// The word at the initial-value cursor, then the cursor advances. Past
        /// the end of the values it answers 0 (and still advances).
        int32_t nextInitialValue();

        // ---- formulas and expressions ----

        /// A verifier expression for a state formula; deadlock stands for the
        /// deadlock predicate (may be null for guards and invariants).
        model::ExpressionHandle compileFormula(const KIVO::expression_t& formula,
                                               const model::ExpressionHandle& deadlock);
        /// Clock-difference constraints of a comparison over clocks: a ClockExpr,
        /// or an OrExpr of two for "!=". Throws CompileError
        /// "$Out_of_range_clock_constraint" for a bound outside +-1073741822.
        model::ExpressionHandle normaliseConstraint(const KIVO::expression_t& comparison);
        /// Compiles the progress measures into the System.
        void compileProgressMeasures(const std::list<KIVO::progress_t>& measures);

        /// A shared Constant, the Variable itself, a channel constant or byte code.
        model::ExpressionHandle makeExpression(const KIVO::expression_t& expression);
        /// Byte code whose value is true exactly when the formula's is (1 or 0
        /// where makeExpression's code may leave another non-zero value). With
        /// the optimiser on and outside ZALMIR_COMPILE_ONLY, the boolean
        /// structure (and, or, not, quantifiers) becomes jumps; otherwise
        /// makeExpression.
        model::ExpressionHandle makeCondition(const KIVO::expression_t& formula);
        /// The process-wide Constant of value (byte code under ZALMIR_COMPILE_ONLY).
        model::ExpressionHandle makeConstant(int32_t value);
        /// Byte code of the expression; a location is left as its index.
        model::ExpressionHandle compileExpression(const KIVO::expression_t& expression);

        /// Runs the expression's code without a state. The Program and the
        /// VariableTable are left exactly as they were, also when the run throws.
        int32_t evaluateConstant(const KIVO::expression_t& expression) override;
        /// Every word the expression leaves, inserted at the front of out. With
        /// location set and a location expression: its index, and true.
        bool evaluateValues(const KIVO::expression_t& expression, std::vector<int32_t>& out, bool location);
        /// The expression with every identifier of symbol replaced by value.
        KIVO::expression_t substitute(const KIVO::expression_t& expression, const KIVO::symbol_t& symbol,
                                      int32_t value);
        /// The clock comparisons of a guard's conjunction; empty when none.
        KIVO::expression_t extractClockConstraints(const KIVO::expression_t& expression);
        /// The values (no state) of the Variables at the indices, into out.
        void evaluateVariables(const std::set<int32_t>& indices, std::set<int32_t>& out);
        /// Makes node current for the compiler and its analyser.
        void setCurrentSymbol(Symbol* node);
        Symbol* getCurrentSymbol() const { return current; }
        /// Requires: 0 <= index < the table's size.
        Variable* getVariable(int32_t index) const;

        // ---- code generation ----

        /// Appends the code of the expression; the layout node of the location
        /// left on the stack, or null when a value was left.
        Symbol* emitExpression(const KIVO::expression_t& expression);
        /// The code of the expression's value (all values of a record or array).
        void emitValue(const KIVO::expression_t& expression);
        /// Code that continues at a jump appended to jumps (its target word to be
        /// patched) when the expression's truth is jumpWhen, and falls through
        /// otherwise; the stack is as before either way. Operands are evaluated
        /// in the order and with the short cuts of the value code.
        void emitBranch(const KIVO::expression_t& expression, bool jumpWhen, std::vector<uint32_t>& jumps);
        /// emitBranch of a non-empty forall for jumpWhen false, with the part of
        /// an implication's premise that does not depend on the bound variable
        /// tested once before the instances; false (and nothing emitted) when
        /// the forall does not have that form or that part cannot be moved.
        bool emitHoistedForall(const KIVO::expression_t& forall, int32_t lower, int32_t upper,
                               std::vector<uint32_t>& jumps);
        /// The code of a location; throws Bug when the expression has none.
        Symbol* emitReference(const KIVO::expression_t& expression);
        /// The code of a function call (emitExpression of a call).
        Symbol* emitCall(const KIVO::expression_t& call);
        /// Whether storing source into storage of type target must turn some
        /// int into a bool: the type checker lets an int stand for a bool, in
        /// a scalar as in the fields and elements of records and arrays; and a
        /// reference may share a variable whose record type has an int where
        /// the referred type has a bool, so every bool read through a
        /// reference becomes 0 or 1 too.
        bool needsBoolConversion(const KIVO::type_t& target, const KIVO::expression_t& source) const;
        /// emitValue of source for storage of type target: wherever target
        /// has a bool and source gives an int there, and wherever source is
        /// read through a reference and has a bool, the value becomes 0 or 1.
        /// Leaves one word per scalar leaf of target.
        void emitValueAs(const KIVO::type_t& target, const KIVO::expression_t& source);
        /// For each scalar leaf of target in order, whether source's leaf there
        /// must become a bool: target's is bool and source's is not, or, with
        /// throughReference, source's is bool.
        void collectBoolLeaves(const KIVO::type_t& target, const KIVO::type_t& source,
                               std::vector<bool>& leaves, bool throughReference = false);
        /// With the location of the leaves on the stack: their words in its
        /// place, those marked in leaves made 0 or 1. Adds one static cell.
        void emitLeaves(const std::vector<bool>& leaves, int32_t start, int32_t end);
        /// The layout node of the location the expression's code leaves (as
        /// emitExpression would return it), without emitting; null for a
        /// value, a call's result and an inline if.
        Symbol* findLocationNode(const KIVO::expression_t& expression) const;
        /// Whether the expression (or a branch of it) is a location reached
        /// through a reference whose type has bool leaves.
        bool readsBoolsThroughReference(const KIVO::expression_t& expression) const;
        /// Whether the node is reached through a reference and has bool leaves.
        static bool holdsBoolsThroughReference(const Symbol* node);
        /// The location of a record or array operand of == or !=; when its
        /// bools are read through a reference, the location of cells holding
        /// its converted words. Returns the number of words.
        int32_t emitComparedLocation(const KIVO::expression_t& expression);
        /// Stores source's value, as emitValueAs of type leaves it, into words
        /// fresh unnamed cells of this place and leaves their location.
        void emitConvertedCopy(const KIVO::type_t& type, const KIVO::expression_t& source, int32_t words);
        /// Adds count unnamed static cells of any value (scratch space of one
        /// place in the code); returns the index of the first.
        int32_t addUnnamedCells(int32_t count);
        /// With a value just loaded from node's location on the stack: not not
        /// when it is a bool read through a reference.
        void emitBoolOfLoaded(const Symbol* node, int32_t start, int32_t end);
        /// Throws CompileError "$Wrong_number_of_elements_in_array_initialiser"
        /// at an array list whose element count differs from its type's.
        void checkListCount(const KIVO::expression_t& list);
        /// Throws CompileError "$Out_of_range_clock_assignment" at the
        /// assignment when every value its right side can take lies outside
        /// [0, CLOCK_BOUND_LIMIT]; a value that may fit is left to the clock's
        /// own check at run time. An assignment of a value without a range
        /// (UndefinedRangeException) is left to run time too.
        void checkClockAssignment(const KIVO::expression_t& assignment);

        /// Positive clock term, negative clock term and integer bound of a
        /// clock comparison: a ~ b holds when positive - negative ~ bound.
        struct ClockTerms
        {
            KIVO::expression_t positive;
            KIVO::expression_t negative;
            KIVO::expression_t bound;
        };
        void emitClockConstraint(const KIVO::expression_t& i, const KIVO::expression_t& j, bool negate,
                                 const KIVO::expression_t& bound, bool strict);
        void collectClockTerms(ClockTerms& terms, const KIVO::expression_t& expression, bool positive);

        // ---- declarations ----

        void computeLayout(Symbol* node);
        KIVO::expression_t makeDefaultValue(Symbol* node);
        void computeInitialValues(Symbol* node);
        void compileDeclarations(const std::string& prefix, Symbol* node);
        void allocateVariable(const std::string& prefix, Symbol* node);
        void collectChannels(const KIVO::expression_t& expression, std::vector<uint32_t>& level,
                             std::vector<bool>& mentioned);
        int32_t collectChannelRange(int32_t first, const KIVO::type_t& type, std::vector<uint32_t>& level,
                                    std::vector<bool>& mentioned);

        // ---- processes ----

        void instantiateProcess(std::string name, Symbol* node, std::vector<int32_t>& values);
        void compileLocations(Symbol* node);
        base::Ref<model::Edge> compileEdge(model::Process* process, const KIVO::edge_t& edge);
        bool assignsNonZeroToClock(const KIVO::expression_t& expression);

        // ---- functions and statements ----

        void compileFunction(Symbol* node);
        /// Static storage for a loop variable of the function whose range is
        /// empty once evaluated (the loop runs zero times), in place of the
        /// refusal of an empty range; false, and nothing allocated, for any
        /// other node.
        bool allocateEmptyLoopVariable(const KIVO::function_t* function, Symbol* node);
        void emitInitialiser(Symbol* node, const KIVO::expression_t& initialiser);

        int32_t visitEmptyStatement(KIVO::EmptyStatement* statement) override;
        int32_t visitExprStatement(KIVO::ExprStatement* statement) override;
        int32_t visitForStatement(KIVO::ForStatement* statement) override;
        int32_t visitIterationStatement(KIVO::IterationStatement* statement) override;
        int32_t visitWhileStatement(KIVO::WhileStatement* statement) override;
        int32_t visitDoWhileStatement(KIVO::DoWhileStatement* statement) override;
        int32_t visitBlockStatement(KIVO::BlockStatement* statement) override;
        int32_t visitSwitchStatement(KIVO::SwitchStatement* statement) override;
        int32_t visitCaseStatement(KIVO::CaseStatement* statement) override;
        int32_t visitDefaultStatement(KIVO::DefaultStatement* statement) override;
        int32_t visitIfStatement(KIVO::IfStatement* statement) override;
        int32_t visitBreakStatement(KIVO::BreakStatement* statement) override;
        int32_t visitContinueStatement(KIVO::ContinueStatement* statement) override;
        int32_t visitReturnStatement(KIVO::ReturnStatement* statement) override;

        // ---- what the compilation made (for the engine and tests) ----

        const base::Ref<model::System>& getSystem() const { return system; }
        const base::Ref<VariableTable>& getVariables() const { return variables; }
        const base::Ref<Program>& getProgram() const { return program; }
        const base::Ref<ExpressionAnalyser>& getAnalyser() const { return analyser; }
        Symbol* getLayout() const { return layout.get(); }

        /// Creates the variable table, the program, the analyser and a fresh
        /// layout root with the model's globals (steps 1 to 5 of compile), for
        /// callers that compile pieces of a model by hand.
        void prepare();
        /// Compiles the global declarations (step 6 of compile).
        void compileGlobals();

        /// Writes the layout dump on out (what ZALMIR_COMPILE_ONLY prints).
        void writeLayoutDump(std::ostream& out) const;
        /// Writes the ZALMIR_DEBUG_VM print on out.
        void writeDebugPrint(std::ostream& out) const;

        /// Location capacity of the network: the sum over processes of their
        /// instance count times their template's location count, in 64 bits.
        uint64_t countLocations();

    private:
        void compilePriorities();
        /// The number of instances of a process node (product of its free
        /// parameter ranges, each clamped at 0).
        uint64_t countInstances(Symbol* node);
        /// The layout node of a process of the model.
        Symbol* findProcessNode(const KIVO::instance_t& process) const;
        /// Restores the program and the table after a compile-time evaluation.
        struct EvaluationScope;

    public:
        /// The most integer cells a state holds (integer and boolean
        /// variables, one per array element and record field, a template's
        /// locals once per instance), and apart from them the most meta
        /// cells: each kind is one vector of the state, which the stores keep
        /// in one entry (storage::MAX_VECTOR_LENGTH), less room for the meta
        /// variables the verifier adds itself. Also the most cells of any one
        /// declaration, function locals included. Beyond it a declaration is
        /// refused with the CompileError "$Too_many_variables._Limit_is_N."
        /// (N the limit in force).
        static constexpr uint32_t MAX_STATE_CELLS = storage::MAX_VECTOR_LENGTH - 8;

        /// The most clocks a model declares, its reference clock t(0) not
        /// counted: a zone's dimension (dbm::matrix_t::MAX_DIMENSION) holds
        /// them, t(0) and the clock the verifier may add itself. Beyond it a
        /// declaration is refused with the CompileError
        /// "$Too_many_clocks._Limit_is_32765.".
        static constexpr uint32_t MAX_CLOCKS = dbm::matrix_t::MAX_DIMENSION - 2;

        /// The limit in force for every compilation: MAX_STATE_CELLS unless
        /// lowered, for a harness or a test that must not build millions of
        /// cells to reach it. Requires: 1 <= cells <= MAX_STATE_CELLS.
        static void setStateCellsLimit(uint32_t cells);
        static uint32_t stateCellsLimit();

        /// The most copies of a quantified body that one expression unrolls
        /// into, nested quantifiers multiplied. Beyond it compiling would take
        /// hours and all memory; the expression is refused with the
        /// CompileError "Quantifier range too large". It also bounds the edges
        /// one edge's selects expand into, the ranges of its select variables
        /// multiplied: beyond it the CompileError "Select range too large" at
        /// the select label. A quantifier of such an edge counts once per
        /// edge made, as if the selects were quantifiers around it.
        static constexpr int64_t MAX_UNROLLED_COPIES = 65536;

        /// The limit in force for every compilation: MAX_UNROLLED_COPIES unless
        /// lowered. A harness that must spend milliseconds per input lowers it;
        /// an expression beyond it is refused with the same CompileError.
        /// Requires: 1 <= copies <= MAX_UNROLLED_COPIES.
        static void setUnrolledCopiesLimit(int64_t copies);
        static int64_t unrolledCopiesLimit();

    private:
        /// Multiplies the unrolled copies by the values of one quantifier for
        /// its scope; throws the CompileError beyond unrolledCopiesLimit().
        struct UnrollingScope;
        int64_t unrolledCopies = 1;

        /// A clock term of a constraint as compiled: its value and the clocks it
        /// can denote.
        struct ClockTerm
        {
            model::ExpressionHandle value;
            model::ClockSet clocks;
        };
        /// While a quantified formula unrolls: its clock terms by node. The
        /// copies share every part without the bound symbol, and a shared node
        /// compiles alike in every copy (one scope throughout), so each term is
        /// compiled once instead of once per copy. Null otherwise.
        std::map<KIVO::expression_t, ClockTerm>* unrolledClockTerms = nullptr;

        ScalarsetInfo scalarsets;
        KIVO::TimedAutomataSystem* model;
        base::Ref<model::System> system;
        base::Ref<VariableTable> variables;
        base::Ref<Program> program;
        base::Ref<ExpressionAnalyser> analyser;
        /// The layout tree; owned, so that a compilation frees its tree.
        base::Ref<Symbol> layout;
        Symbol* current = nullptr;
        std::vector<int32_t> initialValues;
        size_t initialCursor = 0;
    };

    struct Compiler::UnrollingScope
    {
        UnrollingScope(int64_t& copies, int64_t values, int32_t start, int32_t end)
            : copies(copies), saved(copies)
        {
            if (values > unrolledCopiesLimit() / copies) {
                throw model::CompileError("Quantifier range too large", start, end);
            }
            copies *= values;
        }
        ~UnrollingScope() { copies = saved; }
        UnrollingScope(const UnrollingScope&) = delete;
        UnrollingScope& operator=(const UnrollingScope&) = delete;

        int64_t& copies;
        const int64_t saved;
    };
}

#endif
