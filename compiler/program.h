#ifndef ZALMIR_COMPILER_PROGRAM_H
#define ZALMIR_COMPILER_PROGRAM_H

// The byte code of a compiled model and its stack machine. The compiler
// emits the code of every guard, invariant, update, user function and
// compile-time constant into one Program; a ProgramExpression runs it from
// its entry address against a PublicState. Code reaches data only through
// the indices of the VariableTable.
//
// The machine works on signed 32-bit words; all arithmetic wraps. An
// instruction is an opcode word followed by its operand words (see
// operandCount). Stack effects, top on the right:
//
//   push k      []        -> [k]
//   load        [i]       -> [value of Variable i]
//   loadN n     [i]       -> [Variable i, ..., Variable i+n-1]  (n <= 0 drops i)
//   lid k       []        -> [value of Variable k]
//   plus mult band bor bxor and lt le eq min max
//               [a, b]    -> [a op b]  (and, lt, le, eq give 1 or 0)
//   div mod     [a, b]    -> [a / b], [a % b]  truncating; b = 0 "Division by zero";
//                            INT_MIN / -1 is INT_MIN, INT_MIN % -1 is 0
//   blsh brsh   [a, b]    -> [a << b], [a >> b] (arithmetic); low five bits of b;
//                            b < 0 "Left/Right shift count is negative"
//   store       [i, v]    -> [i]  Variable i := v
//   storeN n    [i, x0..] -> [i]  Variable i+k := xk, k upward
//   assignN n   [d, s]    -> [d]  Variable d+k := Variable s+k, k upward
//   increment   [i, m]    -> [i]  Variable i += m
//   compareN n  [a, b]    -> [1 when Variable a+k = Variable b+k for all k < n]
//   uminus not  [a]       -> [-a], [a = 0]
//   copy        [a]       -> [a, a]
//   pop         [a]       -> []
//   swap        [a, b]    -> [b, a]
//   cexpr s     [i, j, c] -> [some point of the zone has x_i - x_j < c (s != 0) or <= c];
//                            1 without a symbolic state
//   array n s   [b, k]    -> [b + k * s]; k outside [0, n) "Index out of range"
//   jmp a       []        -> []   continue at a
//   jmpz a      [v]       -> []   continue at a when v = 0
//   halt                  ends the run; the result is the index of the top slot
//   call        [F]       -> [return address, frame link]; continue at Variable F's value
//   return                back to the caller; the stack as it was before F was pushed
//   nop
//
// A refused store, storeN, assignN or increment raises "Assignment is out of
// range". Every run-time error is a CannotEvaluateExpression carrying the
// source positions of the faulting instruction; what was changed before it
// stays changed. A push beyond the stack's capacity (only deep recursion can
// get there) raises "Evaluation stack overflow" the same way.

#include "base/check.h"
#include "base/object.h"
#include "compiler/variable_table.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <utility>
#include <vector>

namespace model
{
    class PublicState;
}

namespace compiler
{
    class Program : public base::Object
    {
    public:
        enum opcode_t : int32_t
        {
            PUSH = 0,
            LOAD,
            LOADN,
            LID,
            PLUS,
            MULT,
            DIV,
            MOD,
            BAND,
            BOR,
            BXOR,
            BLSH,
            BRSH,
            AND,
            LT,
            LE,
            EQ,
            MIN,
            MAX,
            STORE,
            STOREN,
            ASSIGNN,
            INCREMENT,
            COMPAREN,
            UMINUS,
            NOT,
            COPY,
            POP,
            SWAP,
            CEXPR,
            ARRAY,
            JMP,
            JMPZ,
            HALT,
            CALL,
            RETURN,
            NOP,
            OPCODE_COUNT
        };

        using position_t = std::pair<int32_t, int32_t>;

        /// An empty program over the table (counted); a stack of 1024 words, a
        /// push estimate of 1. The optimiser runs unless ZALMIR_DISABLE_OPTIMISER
        /// was set in the environment when first asked.
        explicit Program(const base::Ref<VariableTable>& variables);

        /// Appends the instruction: the opcode word and operandCount(opcode) of
        /// the operands, every word with the position (start, end). Raises the
        /// push estimate and regrows the stack to twice the estimate when it is
        /// exceeded. After halt and return it empties the optimiser window;
        /// after any other instruction it lets the optimiser rewrite the window.
        /// Throws Bug "Unsupported operation" for an opcode outside 0 to 36.
        void emit(int32_t start, int32_t end, int32_t opcode, int32_t operand = 0, int32_t second = 0);

        /// The address of the next instruction; empties the optimiser window, so
        /// that no rewrite crosses a jump target taken here.
        uint32_t currentAddress();
        /// The word at an address, readable and writable. Requires: address < size().
        int32_t& at(uint32_t address)
        {
            ZALMIR_CHECK(address < code.size());
            return code[address];
        }
        /// Overwrites one word; its position stays. Requires: address < size().
        void setWord(uint32_t address, int32_t value)
        {
            ZALMIR_CHECK(address < code.size());
            code[address] = value;
        }
        /// Removes the words and positions from address on, and the window
        /// entries at or above it. The push estimate stays.
        void truncate(uint32_t address);
        /// Empties the window, appends n nop instructions at (start, end) and
        /// returns the address of the first.
        uint32_t emitPlaceholders(int32_t start, int32_t end, uint32_t n);
        /// Saves the window, empties it and returns currentAddress().
        uint32_t pushLabels();
        /// truncate(address), then restores the window saved last.
        /// Throws Bug when no window is saved.
        void popLabels(uint32_t address);

        /// Operand words of an opcode: 1 for push, loadN, lid, storeN, assignN,
        /// compareN, cexpr, jmp, jmpz; 2 for array; 0 for the others. Throws Bug
        /// "Unsupported operation" outside 0 to 36.
        static uint32_t operandCount(int32_t opcode);

        /// Runs from entry until halt against the state (null for code that
        /// reads no state; such code reading one throws Bug). Returns the index
        /// of the top slot: slots 1 to it of getStack() hold what the code left,
        /// deepest first (slot 0 holds 0). Throws CannotEvaluateExpression for
        /// the run-time errors above, Bug "Unsupported operation" for a bad
        /// opcode word. Allocates nothing.
        uint32_t run(model::PublicState* state, uint32_t entry);

        /// Rewrites the end of the window (the peephole rules); called by emit.
        void optimise();

        /// One listing line: "address: words  " padded with tabs to column 24,
        /// the opcode's name and operands, "\n". Throws Bug "Unsupported
        /// operation" for a bad opcode, after the words and tabs are written.
        void printInstruction(std::ostream& out, uint32_t address) const;
        /// Every instruction's listing line from address 0.
        std::ostream& print(std::ostream& out) const;

        /// Turns the peephole optimiser on or off for this program.
        void setOptimising(bool on) { optimising = on; }
        bool isOptimising() const { return optimising; }

        uint32_t size() const { return static_cast<uint32_t>(code.size()); }
        const std::vector<int32_t>& getCode() const { return code; }
        position_t getPosition(uint32_t address) const { return positions[address]; }
        const int32_t* getStack() const { return stack.get(); }
        uint32_t getStackCapacity() const { return stackCapacity; }
        uint32_t getPushEstimate() const { return pushEstimate; }
        const std::vector<uint32_t>& getWindow() const { return window; }
        VariableTable& getVariables() const { return *variables; }

        /// The view of runs without a state; every state access throws Bug.
        static model::PublicState& noState();

    private:
        base::Ref<VariableTable> variables;
        std::vector<int32_t> code;
        std::vector<position_t> positions;  ///< one per word of code
        std::unique_ptr<int32_t[]> stack;
        uint32_t stackCapacity = 1024;
        uint32_t pushEstimate = 1;
        /// Start addresses of the instructions the optimiser may still rewrite, ascending.
        std::vector<uint32_t> window;
        std::vector<std::vector<uint32_t>> savedWindows;
        bool optimising;

        [[noreturn]] void fail(const char* message, uint32_t address) const;
    };
}

#endif
