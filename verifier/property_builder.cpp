/*
 * Receives the parser's callbacks for property text and turns each complete property into a
 * Property record, after type-checking it and refusing the kinds the verifier cannot search. Each
 * parse overload empties the list, points the scanner at the text or the file, and runs the
 * property parser with this builder as its receiver. ScannerBuffer frees the scanner buffer on
 * every exit. While parsing, the parser calls property() once per property. It pops the formula
 * from the expression stack shared with ExpressionBuilder, checks it, and appends a record
 * numbered by its place in the list.
 */
#include "verifier/property_builder.h"

#include "kivo/exceptions.h"
#include "kivo/expression_kinds.h"
#include "kivo/parser/parser.h"
#include "kivo/parser/scanner.h"

using namespace KIVO;
using namespace KIVO::Constants;

namespace verifier
{
    namespace
    {
        /// Deletes the scanner buffer that parse made, also when the parse is
        /// left by an exception.
        class ScannerBuffer
        {
        public:
            explicit ScannerBuffer(YY_BUFFER_STATE buffer) : buffer(buffer) {}
            ~ScannerBuffer() { kivo__delete_buffer(buffer); }
            // Copying is deleted so that exactly one object deletes the buffer.
            ScannerBuffer(const ScannerBuffer&) = delete;
            ScannerBuffer& operator=(const ScannerBuffer&) = delete;

        private:
            YY_BUFFER_STATE buffer;
        };

        /// The verifier's kind of a path-quantified formula; -1 for any other kind.
        int32_t propertyKind(int expressionKind)
        {
            // Only the five path quantifiers map to a kind. An until formula, for instance, yields
            // -1, which matches no case in property() and lands in its default.
            switch (expressionKind) {
            case AG:
                return PROPERTY_AG;
            case EF:
                return PROPERTY_EF;
            case EG:
                return PROPERTY_EG;
            case AF:
                return PROPERTY_AF;
            case LEADSTO:
                return PROPERTY_LEADSTO;
            default:
                return -1;
            }
        }
    }

    bool containsDeadlock(const expression_t& expression)
    {
        // An empty expression has no kind to test and no children, so it counts as free of
        // deadlock.
        if (expression.empty()) {
            return false;
        }
        if (expression.getKind() == DEADLOCK) {
            return true;
        }
        // Depth-first over the children; the first match returns at once without visiting the
        // rest.
        for (uint32_t i = 0; i < expression.getSize(); ++i) {
            if (containsDeadlock(expression[i])) {
                return true;
            }
        }
        return false;
    }

    PropertyBuilder::PropertyBuilder(TimedAutomataSystem& system) : ExpressionBuilder(system), checker(system)
    {
    }

    PropertyBuilder::~PropertyBuilder() = default;

    int32_t PropertyBuilder::parse(const char* text)
    {
        // Records from an earlier parse are dropped, so numbering starts from 0 again.
        properties.clear();
        // The flex-style scan_string call makes a buffer over the text and makes it current; the
        // guard deletes it once the parse returns or throws.
        ScannerBuffer buffer(kivo__scan_string(text));
        return parsePropertyText(this);
    }

    int32_t PropertyBuilder::parse(FILE* file)
    {
        properties.clear();
        YY_BUFFER_STATE created = kivo__create_buffer(file, 16384);
        ScannerBuffer buffer(created);
        // A buffer made by create_buffer is not current until it is switched to, unlike the one
        // made from text.
        kivo__switch_to_buffer(created);
        return parsePropertyText(this);
    }

    void PropertyBuilder::typeCheck(expression_t expression)
    {
        checker.checkProperty(expression);
    }

    void PropertyBuilder::property()
    {
        // The parser has just reduced a property, so its formula is on top of the stack. Popping
        // it keeps the stack balanced for the next property.
        expression_t formula = expressions.top();
        expressions.pop();

        typeCheck(formula);
        // The checker records errors on the system instead of throwing. While any error is
        // present, including one from an earlier property, nothing is appended.
        if (system.hasErrors()) {
            return;
        }

        // For example, an E[] formula maps to PROPERTY_EG and takes the first group of cases.
        const int32_t kind = propertyKind(formula.getKind());
        switch (kind) {
        case PROPERTY_EG:
        case PROPERTY_AF:
        case PROPERTY_LEADSTO:
            // The deadlock test comes first: it also holds without priorities.
            if (containsDeadlock(formula)) {
                throw TypeException("$Cannot_handle_deadlock_predicate_in_E[],_A<>,_and_-->_formula");
            }
            if (system.hasPriorityDeclaration()) {
                throw TypeException("$Cannot_handle_A<>,_E[],_and_-->_formula_for_models_with_priorities");
            }
            break;
        case PROPERTY_AG:
        case PROPERTY_EF:
            // Safety and reachability formulas are allowed with priorities as long as they do not
            // use the deadlock predicate.
            if (system.hasPriorityDeclaration() && containsDeadlock(formula)) {
                throw TypeException("$Cannot_handle_deadlock_predicate_for_models_with_priorities");
            }
            break;
        default:
            // Until, weak until and control objectives are formulas of the
            // language that no search of the verifier decides.
            throw TypeException("$Cannot_handle_this_kind_of_formula");
        }

        // position is the parser's current span; its start offset is turned into a line through
        // the system's position table.
        const int32_t line = system.findPosition(static_cast<uint32_t>(position.start)).line;
        // number is the list size before the push, so records are numbered 0, 1, 2 in parse order.
        properties.push_back(Property{line, static_cast<int32_t>(properties.size()), kind, formula});
    }
}
