#ifndef ZALMIR_KIVO_PARSER_EXPRESSION_BUILDER_H
#define ZALMIR_KIVO_PARSER_EXPRESSION_BUILDER_H

#include "kivo/expression.h"
#include "kivo/parser/builder.h"
#include "kivo/symbols.h"
#include "kivo/system.h"
#include "kivo/type.h"

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace KIVO
{
    /// A builder stack: a vector whose last element is the top. Reading or
    /// popping past the bottom is a caller bug and throws std::logic_error
    /// rather than touching memory outside the vector.
    template <class T>
    class BuilderStack
    {
    public:
        void push(T value) { entries.push_back(std::move(value)); }
        /// The entry `depth` places below the top (0 = the top itself).
        T& top(uint32_t depth = 0)
        {
            check(depth + 1);
            return entries[entries.size() - 1 - depth];
        }
        /// Removes and releases the topmost `count` entries.
        void pop(uint32_t count = 1)
        {
            check(count);
            entries.resize(entries.size() - count);
        }
        /// The topmost `count` entries in push order (deepest first).
        std::vector<T> takeTop(uint32_t count)
        {
            check(count);
            std::vector<T> result(entries.end() - count, entries.end());
            entries.resize(entries.size() - count);
            return result;
        }
        uint32_t size() const { return static_cast<uint32_t>(entries.size()); }
        bool empty() const { return entries.empty(); }
        void clear() { entries.clear(); }
        /// Entry i counted from the bottom.
        T& operator[](uint32_t i) { return entries.at(i); }

    private:
        void check(uint32_t needed) const
        {
            if (entries.size() < needed) {
                throw std::logic_error("Builder stack underflow");
            }
        }
        std::vector<T> entries;
    };

    using ExpressionStack = BuilderStack<expression_t>;
    using TypeStack = BuilderStack<type_t>;
    using ScopeStack = BuilderStack<scope_t>;

    /// Turns the type and expression callbacks into type_t and expression_t
    /// values, resolving names against the scopes of a system, on which it
    /// also records errors and warnings at the current range.
    ///
    /// Unknown identifiers and unknown type names throw TypeException after
    /// the stack has received the entry the parser expects (false on E, void
    /// on T), so parsing can go on; every other problem is recorded and the
    /// callback completes. Callbacks it does not override refuse
    /// (AbstractBuilder).
    class ExpressionBuilder : public AbstractBuilder
    {
    public:
        /// Empty E and T; S holds the frame of the system's globals.
        /// The system is not owned and must outlive the builder.
        explicit ExpressionBuilder(TimedAutomataSystem& system);
        ~ExpressionBuilder() override;

        ExpressionBuilder(const ExpressionBuilder&) = delete;
        ExpressionBuilder& operator=(const ExpressionBuilder&) = delete;

        /// The expression stack; after an expression parse its top is the result.
        ExpressionStack& getExpressions() { return expressions; }

        void addSourcePosition(uint32_t position, int32_t offset, int32_t line,
                               const std::string& path) override;
        /// The system's own numbering (TimedAutomataSystem::getSourceExtent).
        int32_t sourceExtent() override;
        void extendSource(int32_t position) override;
        /// Records on the system at the current range. Requires the system's
        /// position table to hold an entry (addSourcePosition).
        void reportError(const std::string& message) override;
        void reportWarning(const std::string& message) override;
        /// True for a name declared by a type definition (kind TYPEDEF exactly).
        bool isTypeName(const char* name) override;
        /// True for a location name, committed and urgent ones included.
        bool isLocationName(const char* name) override;
        /// False; the engine's property builder answers true.
        virtual bool isPropertyBuilder();

        void typeDuplicate() override;
        void typePop() override;
        void typeBool(int32_t prefix) override;
        /// A non-const int gets the default range [-32767, 32767].
        void typeInt(int32_t prefix) override;
        void typeBoundedInt(int32_t prefix) override;
        void typeChannel(int32_t prefix) override;
        void typeClock() override;
        void typeVoid() override;
        /// Range [0, size - 1] labelled "#scalarset<n>", a type of its own;
        /// inside a template also labelled "<template>::" and the symbols
        /// the size reads enter the template's restricted set.
        void typeScalar(int32_t prefix) override;
        /// Throws TypeException when name is no type name (T gets void).
        void typeName(int32_t prefix, const char* name) override;

        void exprFalse() override;
        void exprTrue() override;
        /// Throws TypeException "$Unknown_identifier: <name>" (E gets false).
        void exprId(const char* name) override;
        void exprNar(int32_t value) override;
        void exprCallBegin() override;
        void exprCallEnd(int32_t count) override;
        void exprArray() override;
        void exprPostIncrement() override;
        void exprPreIncrement() override;
        void exprPostDecrement() override;
        void exprPreDecrement() override;
        void exprAssignment(int32_t kind) override;
        void exprUnary(int32_t kind) override;
        void exprBinary(int32_t kind) override;
        void exprInlineIf() override;
        void exprComma() override;
        void exprDot(const char* name) override;
        void exprDeadlock() override;
        void exprForAllBegin(const char* name) override;
        void exprForAllEnd(const char* name) override;
        void exprExistsBegin(const char* name) override;
        void exprExistsEnd(const char* name) override;

    protected:
        ExpressionStack expressions;
        TypeStack types;
        ScopeStack scopes;  ///< never empty: the global frame stays at the bottom
        TimedAutomataSystem& system;
        /// The template being built between procBegin and procEnd; null otherwise.
        template_t* currentTemplate = nullptr;
        int32_t scalarSetCount = 0;

        void pushScope(scope_t scope);
        /// Pops the top scope. Throws std::logic_error rather than pop the
        /// global frame.
        void popScope();
        /// The innermost visible symbol named name, searched from the top scope.
        bool resolve(const std::string& name, symbol_t& out);
        /// t wrapped in the prefixes of a declaration prefix code (1 const,
        /// 2 urgent, 4 broadcast, 6 urgent broadcast, 8 meta; others: t).
        type_t applyPrefix(int32_t prefix, type_t type);
        /// An int constant at the current range.
        expression_t makeConstant(int32_t value);

        /// Every expression the builder makes passes through here. Returns
        /// built, unless built is deeper than MAX_EXPRESSION_DEPTH or stands
        /// on an operand that was: then one error is recorded for the whole
        /// over-deep expression (at its first node too deep) and a constant
        /// takes its place, so that no later stage walks the deep tree.
        expression_t limitDepth(expression_t built);
        /// True for the constant that stands for an over-deep expression.
        bool isTooDeep(const expression_t& e) const { return !tooDeep.empty() && e.sameAs(tooDeep); }

        /// Every type the type callbacks build passes through here. Returns
        /// built, unless built is deeper than MAX_TYPE_DEPTH or stands on a
        /// type that was: then one error is recorded at the current range
        /// and a shallow stand-in takes its place (shallowStandIn), so that
        /// no later stage walks the deep tree. What is built over that
        /// stand-in becomes it again, so a chain of type names records one
        /// error however long it goes on; members and elements of a value of
        /// that type stand for the value itself.
        type_t limitTypeDepth(type_t built);
        /// Records "$Type_is_too_deep._Limit_depth_is_<MAX_TYPE_DEPTH>." at the current range.
        void reportTypeTooDeep();
        /// True for a type that stands for an over-deep one.
        bool isTooDeep(const type_t& type) const { return typeStandIns.count(type) != 0; }

        /// Adds to `restricted` every symbol that e may read and, following
        /// the initialisers of variables, every symbol those depend on.
        static void closeRestricted(std::set<symbol_t>& restricted, const expression_t& e);

    private:
        /// The stand-in for the over-deep expression being built; what is
        /// built over it becomes it again (limitDepth), so the error is
        /// recorded once and the tree stays shallow however long the text.
        expression_t tooDeep;
        /// The stand-ins of the over-deep types refused so far (one a
        /// refusal, held so that a later refusal does not make an earlier
        /// stand-in look like an ordinary type again).
        std::set<type_t> typeStandIns;
        /// What an over-deep type is made of at the bottom of its chain of
        /// first children (through prefixes, names, references, ranges and
        /// arrays): a bool, clock or channel stays one, anything else becomes
        /// an int of the default range; the constant,
        /// meta, urgent and broadcast marks met on the way are kept, so that
        /// most uses pass the checks the refused type would have passed.
        type_t shallowStandIn(const type_t& refused);

        void quantifierBegin(const char* name);
        void quantifierEnd(int kind);
    };
}

#endif
