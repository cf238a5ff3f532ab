#ifndef ZALMIR_COMPILER_VARIABLE_H
#define ZALMIR_COMPILER_VARIABLE_H

// The compiled form of one scalar storage cell of a model: a constant, a
// clock, an integer or meta variable, a location, or a function-local cell.
// Byte code addresses cells only by their index in the VariableTable; a
// Variable is also an Expression, so an expression that is just an
// identifier compiles to the Variable itself.
//
// A Variable reads and changes a state only through the PublicState it is
// given; static variables keep their value in themselves. Names and declared
// ranges live in the process-wide tables (ClockInfo, VariableInfo): the
// Variable holds only its number there.

#include "model/expression.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <set>
#include <string>

namespace model
{
    class Location;
}

namespace compiler
{
    /// The largest constant of a clock constraint and the largest value a
    /// clock can be set to: "<= 1073741822" is the largest finite raw bound,
    /// so every bound and every clock value within the limit has a finite raw
    /// encoding, and none wraps.
    constexpr int32_t CLOCK_BOUND_LIMIT = 1073741822;

    /// Base of the compiled cells. Its own evaluate and setValue throw Bug.
    class Variable : public model::TrivialExpression
    {
    public:
        /// Position in the VariableTable; 0 until VariableTable::add sets it.
        int32_t index = 0;

        /// Does nothing: variables are opaque to expression visitors.
        void accept(model::ExpressionVisitor&) override {}
        /// The cell's value on the state. Throws Bug "Variable::evaluate() should
        /// never be called." for the base class.
        int32_t evaluate(model::PublicState& state) override;
        /// Stores value; false (and nothing changed) when the cell refuses it.
        /// Throws Bug "Variable::setValue() should never be called." for cells
        /// that compiled code never assigns (base, constants, locations).
        virtual bool setValue(model::PublicState& state, int32_t value);
        /// setValue of evaluate plus amount (32-bit wrapping), with its result.
        virtual bool increment(model::PublicState& state, int32_t amount);
        /// The cell's name; empty for the base class and constants.
        virtual std::string getName() const;
        /// The cell's line of the layout dump, without a line end (the base
        /// class alone ends its line).
        virtual void print(std::ostream& out) const;
        /// True when the value never changes (constants and clocks).
        virtual bool isConstant() const { return false; }
    };

    /// A declared constant, a bound process parameter, a channel id or a
    /// function's code address.
    class ConstantVariable : public Variable
    {
    public:
        explicit ConstantVariable(int32_t value) : value(value) {}
        int32_t evaluate(model::PublicState&) override { return value; }
        void print(std::ostream& out) const override;
        bool isConstant() const override { return true; }
        int32_t getValue() const { return value; }

    private:
        int32_t value;
    };

    /// A clock; its value is its clock number (its index in the zone), and
    /// storing resets the clock.
    class ClockVariable : public Variable
    {
    public:
        explicit ClockVariable(int32_t clock) : clock(clock) {}
        int32_t evaluate(model::PublicState&) override { return clock; }
        /// Refuses a value outside [0, CLOCK_BOUND_LIMIT]; otherwise resets the
        /// clock to value on the state.
        bool setValue(model::PublicState& state, int32_t value) override;
        std::string getName() const override;
        void print(std::ostream& out) const override;
        bool isConstant() const override { return true; }
        int32_t getClock() const { return clock; }

    private:
        int32_t clock;
    };

    /// An integer variable of the state, checked against its integer-table range.
    class RegularVariable : public Variable
    {
    public:
        explicit RegularVariable(int32_t number) : number(number) {}
        int32_t evaluate(model::PublicState& state) override;
        bool setValue(model::PublicState& state, int32_t value) override;
        std::string getName() const override;
        void print(std::ostream& out) const override;
        int32_t getNumber() const { return number; }

    private:
        int32_t number;
    };

    /// A meta variable of the state, checked against its meta-table range.
    class MetaVariable : public Variable
    {
    public:
        explicit MetaVariable(int32_t number) : number(number) {}
        int32_t evaluate(model::PublicState& state) override;
        bool setValue(model::PublicState& state, int32_t value) override;
        std::string getName() const override;
        void print(std::ostream& out) const override;
        int32_t getNumber() const { return number; }

    private:
        int32_t number;
    };

    /// 1 while its process is in its location, else 0. Never assigned.
    class LocationVariable : public Variable
    {
    public:
        /// The location is referenced, not owned.
        LocationVariable(int32_t process, model::Location* location) : process(process), location(location) {}
        int32_t evaluate(model::PublicState& state) override;
        std::string getName() const override;
        /// Flags field "urgent", else "committed", else empty.
        void print(std::ostream& out) const override;
        int32_t getProcess() const { return process; }
        model::Location* getLocation() const { return location; }

    private:
        int32_t process;
        model::Location* location;
    };

    /// A cell outside the state: a function's parameter, local, return or
    /// result cell, or a nameless reference cell. Its value starts at 0.
    class StaticVariable : public Variable
    {
    public:
        StaticVariable(const std::string& name, int32_t lower, int32_t upper)
            : name(name), lower(lower), upper(upper)
        {
        }
        int32_t evaluate(model::PublicState&) override { return value; }
        /// Refuses value outside [lower, upper]; never touches the state.
        bool setValue(model::PublicState& state, int32_t value) override;
        std::string getName() const override { return name; }
        void print(std::ostream& out) const override;

    private:
        std::string name;
        int32_t lower;
        int32_t upper;
        int32_t value = 0;
    };

    /// Writes the variable's layout line (Variable::print).
    std::ostream& operator<<(std::ostream& out, const Variable& variable);

    /// Orders cells by their table index, and cells of equal index (those not
    /// yet in a table all have 0) by address. A cell's index must not change
    /// while it is in a set.
    struct VariableIndexOrder
    {
        bool operator()(const Variable* a, const Variable* b) const
        {
            return a->index != b->index ? a->index < b->index : std::less<const Variable*>()(a, b);
        }
    };

    /// A set of cells (never null, not counted), in table-index order.
    using VariableSet = std::set<const Variable*, VariableIndexOrder>;

    /// The names of the members in set order, each followed by one blank (a
    /// nameless cell gives the blank alone); nothing for an empty set.
    std::ostream& operator<<(std::ostream& out, const VariableSet& variables);
}

#endif
