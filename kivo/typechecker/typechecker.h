#ifndef ZALMIR_KIVO_TYPECHECKER_TYPECHECKER_H
#define ZALMIR_KIVO_TYPECHECKER_TYPECHECKER_H

#include "kivo/expression.h"
#include "kivo/statement.h"
#include "kivo/system.h"
#include "kivo/system_visitor.h"
#include "kivo/type.h"
#include "kivo/typechecker/type_predicates.h"

#include <set>
#include <string>

namespace KIVO
{
    /// Collects the symbols whose values change while the model runs: the
    /// non-constant global and template variables, and the template and
    /// instance parameters that are references or not constant.
    class PersistentVariables : public SystemVisitor
    {
    public:
        void visitVariable(variable_t& variable) override;
        void visitInstance(instance_t& instance) override;
        const std::set<symbol_t>& getSymbols() const { return symbols; }

    private:
        std::set<symbol_t> symbols;
    };

    /// Collects the symbols whose values are fixed before the model runs:
    /// constant global and template variables, and constant by-value template
    /// and instance parameters.
    class CompileTimeComputableValues : public SystemVisitor
    {
    public:
        void visitVariable(variable_t& variable) override;
        void visitInstance(instance_t& instance) override;
        bool contains(const symbol_t& symbol) const { return symbols.count(symbol) != 0; }

    private:
        std::set<symbol_t> symbols;
    };

    /// Semantic checker of a built model. Run it as the visitor of
    /// TimedAutomataSystem::accept: it types every expression it meets,
    /// checks it against the rules of its place and records every fault on
    /// the system as an error (or, for an edge update without effect, a
    /// warning) at the position of the offending expression or type. It
    /// never throws for a faulty model and never stops early.
    ///
    /// Besides recording it completes the model for the compiler: a type on
    /// every operator node, each function's changes and depends sets,
    /// location invariants split into clock bounds and a rate, and variable
    /// initialisers rebuilt with the declared type.
    class TypeChecker : public SystemVisitor, public AbstractStatementVisitor
    {
    public:
        /// Collects the persistent and compile-time computable symbols and
        /// types the system's before-update and after-update expressions.
        /// The system must outlive the checker; the collected sets do not
        /// follow later changes of the system.
        explicit TypeChecker(TimedAutomataSystem& system);
        ~TypeChecker() override;

        TypeChecker(const TypeChecker&) = delete;
        TypeChecker& operator=(const TypeChecker&) = delete;

        // ---- system side

        /// Checks the channel-priority declarations and the global progress
        /// measures.
        void visitSystemEnd(TimedAutomataSystem& system) override;
        /// Checks a progress measure and its guard: integral and free of
        /// side effects.
        void visitProgressMeasure(progress_t& progress) override;
        /// Checks the type and initialiser; replaces the initialiser by one
        /// typed with the declared type.
        void visitVariable(variable_t& variable) override;
        /// Checks the invariant; replaces it by its clock bounds and sets
        /// the location's rate from the first rate equation.
        void visitState(location_t& location) override;
        /// Checks select, guard, synchronisation and update.
        void visitEdge(edge_t& edge) override;
        /// Checks free parameter types and the arguments.
        void visitInstance(instance_t& instance) override;
        /// Checks the free parameters of a process.
        void visitProcess(instance_t& process) override;
        /// Checks the result type and body; fills the changes and depends
        /// sets with the outside symbols the body may write and read.
        void visitFunction(function_t& function) override;
        /// Checks a property; callers ask the system for recorded errors.
        virtual void checkProperty(expression_t property);

        // ---- statement side (results are not used)

        int32_t visitEmptyStatement(EmptyStatement* statement) override;
        int32_t visitExprStatement(ExprStatement* statement) override;
        int32_t visitForStatement(ForStatement* statement) override;
        int32_t visitIterationStatement(IterationStatement* statement) override;
        int32_t visitWhileStatement(WhileStatement* statement) override;
        int32_t visitDoWhileStatement(DoWhileStatement* statement) override;
        int32_t visitBlockStatement(BlockStatement* statement) override;
        int32_t visitIfStatement(IfStatement* statement) override;
        int32_t visitReturnStatement(ReturnStatement* statement) override;

        // ---- typing and the checks built on it

        /// Types every node of the tree bottom-up (setting the type on each
        /// operator node) and records what is wrong. True when typed; an
        /// empty expression is typed. A failing operand fails every
        /// enclosing node silently.
        bool checkExpression(expression_t expr);
        /// Checks a declared type; restricted is true below const or meta
        /// and for record fields, where only int and bool forms may stand.
        void checkType(type_t type, bool restricted);
        /// The initialiser to store for a declared type; a list is rebuilt
        /// element by element and typed with the declared type. Requires:
        /// init typed.
        expression_t checkInitialiser(type_t type, expression_t init);
        /// Whether an argument may be given to a parameter of type p (also
        /// for return values: a by-value parameter of the result type).
        /// Records its own messages at the argument. Requires: arg typed.
        bool checkParameterCompatible(type_t p, expression_t arg);

        /// Reads only compile-time computable symbols (functions skipped;
        /// calls read what the callee's depends set holds).
        bool isCompileTimeComputable(const expression_t& expr) const;
        /// Writes no persistent variable.
        bool isSideEffectFree(const expression_t& expr) const;
        /// Denotes a modifiable location.
        bool isLeftValue(const expression_t& expr) const;
        /// Denotes one modifiable location fixed before the system runs.
        bool isUniqueReference(const expression_t& expr) const;

        /// Equality comparison (== and !=) of the two types is allowed.
        static bool areEquivalent(const type_t& a, const type_t& b);
        /// A value of type value may be assigned to a target of type target.
        static bool areAssignmentCompatible(const type_t& target, const type_t& value);
        /// The types are the same, ranges included (inline-if left values).
        static bool areIdenticalTypes(const type_t& a, const type_t& b);
        /// The two branches of an inline if may be joined.
        static bool areInlineIfCompatible(const type_t& a, const type_t& b);

        /// Records "$Boolean_expected" unless expr is integral.
        void checkCondition(const expression_t& expr);
        /// Records "$Invalid_assignment_expression" unless expr's type is
        /// assignable or void.
        void checkAssignmentExpression(const expression_t& expr);

        void recordError(const expression_t& expr, const std::string& message);
        void recordError(const type_t& type, const std::string& message);
        void recordWarning(const expression_t& expr, const std::string& message);

        const PersistentVariables& getPersistentVariables() const { return persistentVariables; }
        const CompileTimeComputableValues& getCompileTimeValues() const { return compileTimeValues; }

    private:
        /// The rule of one node kind, after its operands were typed.
        bool typeNode(expression_t& expr);
        bool checkCall(expression_t& expr);
        bool checkQuantifier(expression_t& expr, type_t& result);
        void record(bool error, position_t position, const std::string& message);

        TimedAutomataSystem* system;
        PersistentVariables persistentVariables;
        CompileTimeComputableValues compileTimeValues;
        function_t* currentFunction = nullptr;
    };
}

#endif
