#ifndef ZALMIR_COMPILER_EXPRESSION_ANALYSER_H
#define ZALMIR_COMPILER_EXPRESSION_ANALYSER_H

// What the compiler knows of a model expression without running it: the
// interval of values it can take (from declared ranges and constants), the
// variable-table locations it can denote, and the variables it may read and
// surely writes. Everything is computed at compile time by plain recursion
// over the expression tree; identifiers are resolved in the current layout
// node.

#include "base/object.h"
#include "compiler/constant_evaluator.h"
#include "compiler/symbol.h"
#include "compiler/variable_table.h"
#include "kivo/expression.h"
#include "kivo/symbols.h"
#include "kivo/type.h"

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

namespace compiler
{
    /// No range can be given for a type or an expression; the message names it.
    class UndefinedRangeException : public std::logic_error
    {
    public:
        explicit UndefinedRangeException(const std::string& message) : std::logic_error(message) {}
    };

    /// A location an expression may denote: the layout node and the
    /// variable-table index of its first slot. It covers node->size consecutive
    /// slots (one for a scalar, the whole block for an array or a record).
    struct PossibleIndex
    {
        Symbol* node = nullptr;  ///< not owned; null for "none" (uniqueIndex)
        int32_t index = 0;

        bool operator==(const PossibleIndex& other) const
        {
            return node == other.node && index == other.index;
        }
        /// By index, then by node.
        bool operator<(const PossibleIndex& other) const;
    };

    using PossibleIndexSet = std::set<PossibleIndex>;

    /// The truth range of a value range [L, U]: lower 1 when the range excludes
    /// 0, upper 0 when it is exactly {0}; [0,0] is always false, [1,1] always
    /// true, [0,1] either.
    KIVO::range_t truthRange(const KIVO::range_t& range);

    /// Adds, for every possible index, the variable-table indices from its index
    /// to its index plus its node's size minus 1.
    void expandPossibleIndices(const PossibleIndexSet& possible, std::set<int32_t>& indices);

    /// Range, location and read/write analysis of the model's expressions.
    ///
    /// Ranges are sound: every value an expression can take at run time, with
    /// the byte code's 32-bit wrapping arithmetic, lies in its range. Where
    /// wrapping may occur the range is the full 32-bit range.
    class ExpressionAnalyser : public base::Object
    {
    public:
        /// evaluator (not owned, not null) computes the bounds of range types;
        /// variables (counted) holds the compiled cells that layout offsets
        /// index, of which constants are read for the ranges of constants. The
        /// current layout node starts as none: no identifier resolves.
        ExpressionAnalyser(ConstantEvaluator* evaluator, VariableTable* variables);

        ExpressionAnalyser(const ExpressionAnalyser&) = delete;
        ExpressionAnalyser& operator=(const ExpressionAnalyser&) = delete;

        /// Makes node (not owned, may be null) the scope in which identifiers
        /// resolve.
        void setCurrentSymbol(Symbol* node) { current = node; }
        Symbol* getCurrentSymbol() const { return current; }

        /// The values of the type. Range types evaluate their bounds (lower
        /// first); bool and location give [0,1]; prefixes, labels, references
        /// and arrays give the range of their first child. Throws
        /// UndefinedRangeException "ExpressionAnalyser::getRange(type_t): " and
        /// the type's text for any other kind (clock, plain int, scalar,
        /// channel, record, ...). Errors of the bound evaluation pass through.
        KIVO::range_t getRange(const KIVO::type_t& type);

        /// The values the expression can take in any state; forall and exists
        /// give [0,1]. Throws UndefinedRangeException "getRange: " and the
        /// expression's text for kinds without a value range (rate, temporal
        /// operators, lists, synchronisations, deadlock, the empty expression).
        KIVO::range_t getRange(const KIVO::expression_t& expression);

        /// The range a location expression (identifier, array element, record
        /// field) is declared to hold. A constant gives the values of the
        /// compiled constants it may denote (the empty range when it denotes
        /// none); a bound process parameter the range of its argument (for a
        /// reference, the argument's declared range); a parameter bound to
        /// nothing the range of its own type. Throws Bug "Problem in
        /// getDeclaredRange(). Please report this." when a constant resolves to
        /// a cell that is not constant.
        KIVO::range_t getDeclaredRange(const KIVO::expression_t& expression);

        /// The range of left op right, for the operator codes 0 to 13 and the
        /// comparisons 20 to 25. Both operand ranges are computed first (their
        /// exceptions come first); then any other op throws
        /// UndefinedRangeException "rangeOfBinary: " with both operands' texts.
        KIVO::range_t rangeOfBinary(const KIVO::expression_t& left, int op, const KIVO::expression_t& right);

        /// The range of a op b from the operands' ranges alone (the arithmetic
        /// of rangeOfBinary). Computed in 64 bits: a bound that 32-bit wrapping
        /// could pass gives the full range, and operands that may be negative
        /// get a range that encloses every result of the bitwise operators and
        /// shifts. Throws UndefinedRangeException for any other op.
        static KIVO::range_t combine(int op, const KIVO::range_t& a, const KIVO::range_t& b);

        /// The layout node of the location the expression denotes, or null:
        /// an array element's element node and a record field's field node
        /// (through references), otherwise the node the current node finds for
        /// the expression's symbol.
        Symbol* findSymbol(const KIVO::expression_t& expression) const;

        /// Adds every location the expression can denote: an identifier its
        /// node (a bound reference parameter what its argument denotes), an
        /// array element every element its index range selects within the
        /// array's bounds, a record field that field of each record; an
        /// assignment, pre-increment or pre-decrement its target, a conditional
        /// both values, a comma its right operand; other expressions nothing.
        /// Throws Bug "Expression not supported (%1%)" for kinds without a rule
        /// and "Not Implemented: collectPossibleIndex" for a reference that is
        /// not a bound process parameter; UndefinedRangeException from an index
        /// passes through. The set may hold partial results after a throw.
        void collectPossibleIndex(const KIVO::expression_t& expression, PossibleIndexSet& possible);

        /// The only location the expression can denote; a null node and index 0
        /// when it can denote none or several.
        PossibleIndex uniqueIndex(const KIVO::expression_t& expression);

        /// Adds the variable-table indices the expression may read. The
        /// locations the expression itself denotes are not counted (a bare
        /// identifier reads nothing); those of its operands are, where their
        /// values are used, but never an assignment's target, also not that of
        /// a compound assignment (x += y reads y and what the target's index
        /// expressions read and denote). Throws Bug "Expression not supported
        /// (%1%)" for kinds without a rule (temporal operators, deadlock, lists).
        void collectReads(const KIVO::expression_t& expression, std::set<int32_t>& reads);

        /// Adds the variable-table indices that every evaluation of the
        /// expression writes: targets that denote exactly one location, not
        /// through the right operand of && and ||, and through a conditional
        /// only what both values write. Throws Bug as collectReads.
        void collectWrites(const KIVO::expression_t& expression, std::set<int32_t>& writes);

    private:
        /// The variables of the possible indices of e (L(e)).
        void collectLocations(const KIVO::expression_t& expression, std::set<int32_t>& indices);
        /// The variables of the unique index of e (U(e)).
        void collectUniqueLocation(const KIVO::expression_t& expression, std::set<int32_t>& indices);
        /// The node current finds for the expression's symbol, or null.
        Symbol* findIdentifier(const KIVO::expression_t& expression) const;
        /// The location(s) a reference node stands for.
        void collectReferenced(const Symbol* node, PossibleIndexSet& possible);
        /// The smallest range holding the values of the constants e may denote.
        KIVO::range_t rangeOfConstants(const KIVO::expression_t& expression);

        Symbol* current = nullptr;
        ConstantEvaluator* evaluator;
        base::Ref<VariableTable> variables;
    };
}

#endif
