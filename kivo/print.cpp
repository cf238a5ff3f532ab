#include "kivo/expression.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace KIVO
{
    using namespace Constants;

    namespace
    {
        // Precedence of a kind, or NONE for a kind that no expression prints.
        constexpr int NONE = -1000;

        int precedenceOf(int kind)
        {
            switch (kind) {
            case LIST:
                return -1;
            case SYNC:
                return 0;
            case COMMA:
                return 4;
            case LEADSTO:
                return 5;
            case EF:
            case EG:
            case AF:
            case AG:
                return 6;
            case A_UNTIL:
            case A_WEAKUNTIL:
                return 7;
            case FORALL:
            case EXISTS:
                return 8;
            case ASSIGN:
            case ASSPLUS:
            case ASSMINUS:
            case ASSDIV:
            case ASSMOD:
            case ASSMULT:
            case ASSAND:
            case ASSOR:
            case ASSXOR:
            case ASSLSHIFT:
            case ASSRSHIFT:
                return 10;
            case INLINEIF:
                return 15;
            case OR:
                return 20;
            case AND:
                return 25;
            case BIT_OR:
                return 30;
            case BIT_XOR:
                return 35;
            case BIT_AND:
                return 37;
            case EQ:
            case NEQ:
                return 40;
            case LT:
            case LE:
            case GE:
            case GT:
                return 50;
            case MIN:
            case MAX:
                return 55;
            case BIT_LSHIFT:
            case BIT_RSHIFT:
                return 60;
            case PLUS:
            case MINUS:
                return 70;
            case MULT:
            case DIV:
            case MOD:
                return 80;
            case NOT:
            case UNARY_MINUS:
                return 90;
            case RATE:
            case ARRAY:
            case POSTINCREMENT:
            case PREINCREMENT:
            case POSTDECREMENT:
            case PREDECREMENT:
            case DOT:
                return 100;
            case IDENTIFIER:
            case CONSTANT:
            case DEADLOCK:
            case FUNCALL:
                return 110;
            default:
                return NONE;
            }
        }

        int checkedPrecedence(int kind)
        {
            const int precedence = precedenceOf(kind);
            if (precedence == NONE) {
                throw std::runtime_error("Strange expression");
            }
            return precedence;
        }

        const char* infixText(int kind, bool oldSyntax)
        {
            switch (kind) {
            case PLUS:
                return " + ";
            case MINUS:
                return " - ";
            case MULT:
                return " * ";
            case DIV:
                return " / ";
            case MOD:
                return " % ";
            case BIT_AND:
                return " & ";
            case BIT_OR:
                return " | ";
            case BIT_XOR:
                return " ^ ";
            case BIT_LSHIFT:
                return " << ";
            case BIT_RSHIFT:
                return " >> ";
            case AND:
                return " && ";
            case OR:
                return " || ";
            case MIN:
                return " <? ";
            case MAX:
                return " >? ";
            case LT:
                return " < ";
            case LE:
                return " <= ";
            case EQ:
                return " == ";
            case NEQ:
                return " != ";
            case GE:
                return " >= ";
            case GT:
                return " > ";
            case ASSIGN:
                return oldSyntax ? " := " : " = ";
            case ASSPLUS:
                return " += ";
            case ASSMINUS:
                return " -= ";
            case ASSDIV:
                return " /= ";
            case ASSMOD:
                return " %= ";
            case ASSMULT:
                return " *= ";
            case ASSAND:
                return " &= ";
            case ASSOR:
                return " |= ";
            case ASSXOR:
                return " ^= ";
            case ASSLSHIFT:
                return " <<= ";
            case ASSRSHIFT:
                return " >>= ";
            default:
                return nullptr;
            }
        }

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
        const int precedence = kind == CONTROL ? 0 : checkedPrecedence(kind);

        auto sub = [&](uint32_t i, Wrap wrap) {
            const expression_t& s = (*this)[i];
            bool parenthesise = false;
            if (wrap != Wrap::BARE && !s.empty()) {
                const int inner = s.getPrecedence();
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

        if (const char* op = infixText(kind, oldSyntax)) {
            sub(0, Wrap::CLOSED);
            out += op;
            sub(1, Wrap::OPEN);
            return;
        }

        switch (kind) {
        case RATE:
            sub(0, Wrap::BARE);
            out += '\'';
            break;
        case NOT:
            out += '!';
            sub(0, Wrap::CLOSED);
            break;
        case FORALL:
        case EXISTS: {
            out += kind == FORALL ? "forall (" : "exists (";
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
        case EF:
            out += "E<> ";
            sub(0, Wrap::BARE);
            break;
        case EG:
            out += "E[] ";
            sub(0, Wrap::BARE);
            break;
        case AF:
            out += "A<> ";
            sub(0, Wrap::BARE);
            break;
        case AG:
            out += "A[] ";
            sub(0, Wrap::BARE);
            break;
        case LEADSTO:
            sub(0, Wrap::BARE);
            out += " --> ";
            sub(1, Wrap::BARE);
            break;
        case A_UNTIL:
        case A_WEAKUNTIL:
            out += "A[";
            sub(0, Wrap::BARE);
            out += kind == A_UNTIL ? " U " : " W ";
            sub(1, Wrap::BARE);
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
            std::snprintf(digits, sizeof digits, "%d", static_cast<int>(getValue()));
            out += digits;
            break;
        }
        case ARRAY:
            sub(0, Wrap::CLOSED);
            out += '[';
            sub(1, Wrap::BARE);
            out += ']';
            break;
        case POSTINCREMENT:
            sub(0, Wrap::CLOSED);
            out += "++";
            break;
        case PREINCREMENT:
            out += "++";
            sub(0, Wrap::CLOSED);
            break;
        case POSTDECREMENT:
            sub(0, Wrap::CLOSED);
            out += "--";
            break;
        case PREDECREMENT:
            out += "--";
            sub(0, Wrap::CLOSED);
            break;
        case UNARY_MINUS: {
            out += '-';
            // An operand that prints with a leading minus (a negation, a
            // decrement, a negative constant) would join it into "--",
            // which reads back as a decrement: it is parenthesised.
            const size_t start = out.size();
            sub(0, Wrap::CLOSED);
            if (out.size() > start && out[start] == '-') {
                out.insert(start, 1, '(');
                out += ')';
            }
            break;
        }
        case LIST: {
            const uint32_t size = getSize();
            if (size == 0) {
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
                out += type.getRecordLabel(static_cast<uint32_t>(getIndex()));
            }
            break;
        }
        case INLINEIF:
            sub(0, Wrap::OPEN);
            out += " ? ";
            sub(1, Wrap::OPEN);
            out += " : ";
            sub(2, Wrap::OPEN);
            break;
        case COMMA:
            sub(0, Wrap::BARE);
            out += ", ";
            sub(1, Wrap::BARE);
            break;
        case SYNC:
            sub(0, Wrap::BARE);
            if (getSync() == SYNC_QUE) {
                out += '?';
            } else if (getSync() == SYNC_BANG) {
                out += '!';
            }
            break;
        case DEADLOCK:
            out += "deadlock";
            break;
        case FUNCALL: {
            const uint32_t size = getSize();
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
        return out << expression.toString(false);
    }
}
