/*
 * Renders expression trees back into model text. appendText first dispatches on the notation that
 * kindInfo gives the kind: infix, prefix, postfix and word forms are built from the operator text,
 * and only SPECIAL kinds fall through to the second switch with their own layouts. Parentheses
 * come from comparing each operand's precedence with its parent's. toString and operator<< are
 * thin wrappers over one shared buffer.
 */
#include "kivo/expression.h"
#include "kivo/expression_kinds.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace KIVO
{
    using namespace Constants;

    namespace
    {
        // Throws for any kind whose table entry carries NO_PRECEDENCE. Both getPrecedence and
        // appendText go through this check.
        int checkedPrecedence(int kind)
        {
            const int precedence = kindInfo(kind).precedence;
            if (precedence == NO_PRECEDENCE) {
                throw std::runtime_error("Strange expression");
            }
            return precedence;
        }

        // How an operand is bracketed: BARE never, CLOSED when its precedence is below the
        // parent's, and OPEN when it is below or equal.
        enum class Wrap
        {
            BARE,
            CLOSED,
            OPEN
        };
    }

    int expression_t::getPrecedence() const
    {
        return checkedPrecedence(getKind());
    }

    // Appends the text of this node to out; sub-expressions append to the
    // same buffer instead of building strings of their own.
    void expression_t::appendText(std::string& out, bool oldSyntax) const
    {
        if (empty()) {
            return;
        }
        const int kind = getKind();
        // CONTROL takes precedence 0 without consulting the table, so printing it never throws
        // here.
        const int precedence = kind == CONTROL ? 0 : checkedPrecedence(kind);

        auto sub = [&](uint32_t i, Wrap wrap) {
            const expression_t& s = (*this)[i];
            bool parenthesise = false;
            // An empty operand prints nothing and has no precedence to compare, so it is never
            // parenthesised.
            if (wrap != Wrap::BARE && !s.empty()) {
                const int inner = s.getPrecedence();
                // Example: under an infix parent of precedence 5, a left operand of precedence 5
                // stays bare (CLOSED), while a right operand of precedence 5 gets parentheses
                // (OPEN). Equal operators therefore group to the left: (a-b)-c prints as a-b-c,
                // but a-(b-c) keeps its brackets.
                parenthesise = wrap == Wrap::CLOSED ? inner < precedence : inner <= precedence;
            }
            if (parenthesise) {
                out += '(';
            }
            s.appendText(out, oldSyntax);
            if (parenthesise) {
                out += ')';
            }
        };

        const expression_kind_t& info = kindInfo(kind);
        const char* text = info.operatorText(oldSyntax);
        switch (info.notation) {
        case notation_t::INFIX:
            sub(0, Wrap::CLOSED);
            out += text;
            sub(1, Wrap::OPEN);
            return;
        case notation_t::INFIX_BARE:
            sub(0, Wrap::BARE);
            out += text;
            sub(1, Wrap::BARE);
            return;
        case notation_t::PREFIX: {
            out += text;
            // An operand that prints with a leading minus after a prefix
            // ending in one (-(-a), -(-5), --(-a)) would join it into a
            // decrement when read back: it is parenthesised.
            const size_t start = out.size();
            sub(0, Wrap::CLOSED);
            if (out.size() > start && out[start] == '-' && out[start - 1] == '-') {
                out.insert(start, 1, '(');
                out += ')';
            }
            return;
        }
        case notation_t::PREFIX_BARE:
            out += text;
            sub(0, Wrap::BARE);
            return;
        case notation_t::POSTFIX:
            sub(0, Wrap::CLOSED);
            out += text;
            return;
        case notation_t::POSTFIX_BARE:
            sub(0, Wrap::BARE);
            out += text;
            return;
        case notation_t::WORD:
            out += text;
            return;
        case notation_t::SPECIAL:
            break;
        }

        switch (kind) {
        case FORALL:
        case EXISTS: {
            out += kind == FORALL ? "forall (" : "exists (";
            // When the first operand is empty or its symbol is null, the parentheses stay empty
            // and the text begins "forall () ".
            symbol_t bound = (*this)[0].empty() ? symbol_t() : (*this)[0].getSymbol();
            if (!bound.isNull()) {
                out += bound.getName();
                out += ':';
                out += bound.getType().toString();
            }
            out += ") ";
            sub(1, Wrap::BARE);
            break;
        }
        case A_UNTIL:
        case A_WEAKUNTIL:
            out += "A[";
            sub(0, Wrap::BARE);
            out += kind == A_UNTIL ? " U " : " W ";
            sub(1, Wrap::BARE);
            // The closing "] " and the ") " used for control keep their trailing space even at the
            // very end of the text.
            out += "] ";
            break;
        case CONTROL:
            out += "control (";
            sub(0, Wrap::BARE);
            out += ") ";
            break;
        case IDENTIFIER:
            if (!getSymbol().isNull()) {
                out += getSymbol().getName();
            }
            break;
        case CONSTANT: {
            char digits[16];
            // The value is narrowed to int before formatting. Sixteen bytes hold any int in
            // decimal: -2147483648 needs 12 including the terminator.
            std::snprintf(digits, sizeof digits, "%d", static_cast<int>(getValue()));
            out += digits;
            break;
        }
        case ARRAY:
            // The base is CLOSED, so a lower-precedence base is bracketed. The index is BARE
            // because the square brackets already delimit it.
            sub(0, Wrap::CLOSED);
            out += '[';
            sub(1, Wrap::BARE);
            out += ']';
            break;
        case LIST: {
            const uint32_t size = getSize();
            if (size == 0) {
                // An empty list prints "{ }". Otherwise the elements are joined by ", " inside "{
                // " and " }", so three elements give "{ a, b, c }".
                out += "{ }";
                break;
            }
            out += "{ ";
            sub(0, Wrap::BARE);
            for (uint32_t i = 1; i < size; ++i) {
                out += ", ";
                sub(i, Wrap::BARE);
            }
            out += " }";
            break;
        }
        case DOT: {
            const expression_t& record = (*this)[0];
            type_t type = record.empty() ? type_t() : record.getType();
            // Before type checking the operand has no type and the field
            // name is unknown: nothing is printed.
            if (type.is(PROCESS) || type.is(RECORD)) {
                sub(0, Wrap::CLOSED);
                out += '.';
                // getIndex selects which label of the record or process type names the field.
                out += type.getRecordLabel(static_cast<uint32_t>(getIndex()));
            }
            break;
        }
        case INLINEIF:
            // All three parts are OPEN, so any part whose precedence equals the conditional's own,
            // such as a nested conditional, is parenthesised.
            sub(0, Wrap::OPEN);
            out += " ? ";
            sub(1, Wrap::OPEN);
            out += " : ";
            sub(2, Wrap::OPEN);
            break;
        case SYNC:
            sub(0, Wrap::BARE);
            // Any other sync marker prints the channel expression alone.
            if (getSync() == SYNC_QUE) {
                out += '?';
            } else if (getSync() == SYNC_BANG) {
                out += '!';
            }
            break;
        case FUNCALL: {
            const uint32_t size = getSize();
            // Child 0 is the callee and the remaining children are the arguments. A call with no
            // children prints nothing at all.
            if (size == 0) {
                break;
            }
            sub(0, Wrap::BARE);
            out += '(';
            for (uint32_t i = 1; i < size; ++i) {
                if (i > 1) {
                    out += ", ";
                }
                sub(i, Wrap::BARE);
            }
            out += ')';
            break;
        }
        default:
            break;
        }
    }

    std::string expression_t::toString(bool oldSyntax) const
    {
        std::string text;
        text.reserve(16);
        appendText(text, oldSyntax);
        return text;
    }

    std::ostream& operator<<(std::ostream& out, const expression_t& expression)
    {
        // Streaming always uses the new syntax.
        return out << expression.toString(false);
    }
}
