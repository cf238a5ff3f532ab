/*
 * Rewrites the newest instructions of a Program as they are emitted: constant operands fold, push
 * followed by load becomes lid, lids of constant variables become push, and load/store pairs
 * become assignN. optimise looks at the last three, then two, then one entries of the window and
 * applies the first rule that matches. Most rules cut the tail with truncate and then run optimise
 * again, directly or through emit, so the new tail can match further rules. Each rule replaces a
 * tail by code with the same stack effect and result.
 */
#include "compiler/program.h"

#include "compiler/vm_arithmetic.h"
#include "model/exceptions.h"

#include <utility>

using model::Bug;

namespace compiler
{
    // The peephole rules look only at the instructions of the current window,
    // which restarts at every jump target, so no rewrite combines code on both
    // sides of a label, and jumps are never rewritten. div, mod and the shifts
    // are never folded: their run-time errors must stay.

    namespace
    {
        // Binary operators that the three-instruction rule may fold when both operands are pushed
        // constants; each takes [a, b] and raises no run-time error.
        bool isFoldable(int32_t opcode)
        {
            switch (opcode) {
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
                return true;
            default:
                return false;
            }
        }

        /// [x, y] -> x op y as the interpreter computes it.
        int32_t fold(int32_t opcode, int32_t x, int32_t y)
        {
            // PLUS and MULT go through vm::plus and vm::mult so that a folded result wraps the way
            // a run would, e.g. push INT_MAX; push 1; plus folds to push INT_MIN.
            switch (opcode) {
            case Program::PLUS:
                return vm::plus(x, y);
            case Program::MULT:
                return vm::mult(x, y);
            case Program::BAND:
                return x & y;
            case Program::BOR:
                return x | y;
            case Program::BXOR:
                return x ^ y;
            case Program::AND:
                return x != 0 && y != 0;
            case Program::LT:
                return x < y;
            case Program::LE:
                return x <= y;
            case Program::EQ:
                return x == y;
            case Program::MIN:
                return x < y ? x : y;
            case Program::MAX:
                return x > y ? x : y;
            default:
                throw Bug("Unexpected operator");
            }
        }

        // push and lid are both two words and push one value without reading the stack, so the
        // swap rule can exchange two of them word for word.
        bool isPushOrLid(int32_t opcode)
        {
            return opcode == Program::PUSH || opcode == Program::LID;
        }

        /// Instructions whose result is already 0 or 1, so two negations cancel.
        bool isTruthValue(int32_t opcode)
        {
            return opcode == Program::AND || opcode == Program::LT || opcode == Program::LE
                   || opcode == Program::EQ || opcode == Program::NOT;
        }
    }

    void Program::optimise()
    {
        const size_t n = window.size();
        if (n >= 3) {
            const uint32_t a = window[n - 3];
            const uint32_t b = window[n - 2];
            const uint32_t c = window[n - 1];
            // push 2; push 3; plus becomes push 5: the result overwrites a's operand, truncate
            // drops b and c with their window entries, and the recursion lets push 5 fold with
            // what precedes it.
            if (at(a) == PUSH && at(b) == PUSH && isFoldable(at(c))) {
                at(a + 1) = fold(at(c), at(a + 1), at(b + 1));
                truncate(b);
                optimise();
                return;
            }
            // push x; lid k; swap becomes lid k; push x, because swapping the opcode and operand
            // words of two equal-length instructions reverses their order.
            if (isPushOrLid(at(a)) && isPushOrLid(at(b)) && at(c) == SWAP) {
                truncate(c);
                std::swap(at(a), at(b));
                std::swap(at(a + 1), at(b + 1));
                optimise();
                return;
            }
            // Two nots after a result that is already 0 or 1 give that result back, so both go; a
            // is unchanged, so no further rule can newly match.
            if (isTruthValue(at(a)) && at(b) == NOT && at(c) == NOT) {
                truncate(b);
                return;
            }
        }
        if (n >= 2) {
            const uint32_t p = window[n - 2];
            const uint32_t q = window[n - 1];
            // Taken before truncate removes the positions from p on.
            const position_t position = positions[p];
            const int32_t first = at(p);
            const int32_t second = at(q);
            if (first == PUSH) {
                const int32_t k = at(p + 1);
                switch (second) {
                // push k; load reads Variable k, which is exactly lid k.
                case LOAD:
                    at(p) = LID;
                    truncate(q);
                    optimise();
                    return;
                case UMINUS:
                case NOT:
                    // push 5; uminus becomes push -5, and push 7; not becomes push 0.
                    at(p + 1) = second == UMINUS ? vm::uminus(k) : k == 0;
                    truncate(q);
                    optimise();
                    return;
                case PLUS:
                    // [a, 0] plus is a, so the push and the plus both go; mult by 1 below works
                    // the same way.
                    if (k == 0) {
                        truncate(p);
                        return;
                    }
                    break;
                case MULT:
                    if (k == 1) {
                        truncate(p);
                        return;
                    }
                    break;
                case ARRAY:
                    if (k < 0 || k >= at(q + 1)) {
                        return;  // the run-time check stays
                    }
                    {
                        // push 2; array 5 4 on [b] gives [b + 8] and becomes push 8; plus; emit
                        // runs optimise after each, so a preceding push b folds into one push.
                        const int32_t offset = vm::mult(k, at(q + 2));
                        truncate(p);
                        emit(position.first, position.second, PUSH, offset);
                        emit(position.first, position.second, PLUS);
                    }
                    return;
                case COPY:
                    // push k; copy leaves [k, k], the same as two pushes, which later rules can
                    // fold separately.
                    truncate(q);
                    emit(position.first, position.second, PUSH, k);
                    return;
                default:
                    break;
                }
            } else if (first == LOAD && second == STORE) {
                truncate(p);
                emit(position.first, position.second, ASSIGNN, 1);
                return;
            } else if (first == LOADN && second == STOREN && at(p + 1) == at(q + 1)) {
                at(p) = ASSIGNN;
                truncate(q);
                return;
            }
        }
        if (n >= 1) {
            const uint32_t q = window[n - 1];
            switch (at(q)) {
            case LID: {
                // A constant variable is evaluated now without a state and replaced by its value;
                // emit's own optimise call can then fold the new push.
                Variable* variable = variables->at(at(q + 1));
                if (variable->isConstant()) {
                    const int32_t value = variable->evaluate(noState());
                    const position_t position = positions[q];
                    truncate(q);
                    emit(position.first, position.second, PUSH, value);
                }
                return;
            }
            case LOADN:
                // loadN 1 is load; truncate(q + 1) drops only the operand word, and the rerun lets
                // push k; load become lid k.
                if (at(q + 1) == 1) {
                    truncate(q + 1);
                    at(q) = LOAD;
                    optimise();
                }
                return;
            case STOREN:
                // storeN 1 is store, which the rerun can then pair with a preceding load into
                // assignN 1.
                if (at(q + 1) == 1) {
                    truncate(q + 1);
                    at(q) = STORE;
                    optimise();
                }
                return;
            default:
                return;
            }
        }
    }
}
