/*
 * Builds and queries expression trees made of nodes that many handles share. An expression_t holds
 * one expression_data_t; copying, assigning and destroying a handle go through shared_record's
 * retain, assign and release. Every factory builds its node through makeNode, which sizes the
 * operand array from the kind and the value and works out the depth. The queries walk the tree:
 * getSymbol and collectDesignated follow designators to a variable, equal compares structure, and
 * subst rebuilds the nodes above the symbol it replaces. The read and write collectors add what
 * called functions record, and the change and dependency tests compare those symbol sets.
 */
#include "kivo/expression.h"

#include "kivo/expression_kinds.h"
#include "kivo/function.h"
#include "kivo/shared_record.h"

#include <algorithm>
#include <cassert>
#include <memory>

namespace KIVO
{
    using namespace Constants;

    // One node, shared by every handle that points at it, so a change made through one handle
    // shows through all of them.
    struct expression_data_t
    {
        // Reference count; makeNode starts it at 1 for the handle that takes the new node.
        int32_t count;
        position_t position;
        int kind;
        // Holds the constant for CONSTANT, the index for DOT (getIndex), the direction for SYNC
        // (getSync), and the operand count for kinds whose arity is ARITY_BY_VALUE.
        int32_t value;
        // A leaf keeps 1; makeNode and subst work it out again from the operands.
        uint32_t depth;  ///< see expression_t::getDepth
        symbol_t symbol;
        type_t type;
        // Released from the last to the first (delete[] order), then the
        // type and the symbol, as the members are declared.
        std::unique_ptr<expression_t[]> subs;
    };

    // For ARITY_BY_VALUE kinds the value is the count, and a value of 3 gives 3 while a value of
    // -2 gives 0; for any other kind the fixed arity counts.
    uint32_t expression_t::sizeOf(int kind, int32_t value)
    {
        const int32_t arity = kindInfo(kind).arity;
        if (arity == ARITY_BY_VALUE) {
            return value > 0 ? static_cast<uint32_t>(value) : 0;
        }
        return static_cast<uint32_t>(arity);
    }

    namespace
    {
        // One more than the deepest of the sub-expressions; empty ones count 0.
        // Saturates rather than wraps, so a depth never looks small again.
        uint32_t depthAbove(const expression_t* subs, uint32_t count)
        {
            // For operands of depth 2 and 0 this gives 3; with no operands at all it gives 1.
            uint32_t deepest = 0;
            for (uint32_t i = 0; i < count; ++i) {
                deepest = std::max(deepest, subs[i].getDepth());
            }
            return deepest == UINT32_MAX ? deepest : deepest + 1;
        }

        // Makes a node whose sub-expression array is sized by its kind and
        // filled from subs; operands beyond that size are dropped and missing
        // ones stay empty, so a wrong kind cannot write past the array.
        expression_data_t* makeNode(int kind, int32_t value, position_t position, type_t type,
                                    const expression_t* subs, uint32_t count)
        {
            // Leaves keep a depth of 1 and a null operand array.
            auto* node = new expression_data_t{1, position, kind, value, 1, symbol_t(), type, nullptr};
            const uint32_t size = expression_t::sizeOf(kind, value);
            if (size > 0) {
                node->subs.reset(new expression_t[size]);
                // Both bounds apply: a one-operand kind given two operands keeps only the first.
                for (uint32_t i = 0; i < size && i < count; ++i) {
                    node->subs[i] = subs[i];
                }
                // Kept inside the branch so that a node of size 0 stays at depth 1.
                node->depth = depthAbove(node->subs.get(), size);
            }
            return node;
        }

        // The symbols an expression may name as a variable.
        void collectDesignated(expression_t e, std::set<symbol_t>& out)
        {
            // Sub 0 is followed for designators, both branches for a conditional (the then branch
            // by recursion, the else branch by the loop, never the condition), and the last
            // operand for a comma; for "(x, y)" only y is collected. Any other kind adds nothing.
            while (!e.empty()) {
                const int kind = e.getKind();
                if (kind == IDENTIFIER) {
                    out.insert(e.getSymbol());
                    return;
                }
                if (isDesignator(kind)) {
                    e = e.get(0);
                } else if (kind == INLINEIF) {
                    collectDesignated(e.get(1), out);
                    e = e.get(2);
                } else if (kind == COMMA) {
                    e = e.get(1);
                } else {
                    return;
                }
            }
        }

        // The function record of the callee of a call, when the callee is a
        // function symbol carrying one.
        const function_t* calledFunction(const expression_t& call)
        {
            // getSymbol already walks through designators, so a callee reached through one still
            // resolves; a callee whose type is not FUNCTION gives nullptr.
            symbol_t callee = call.get(0).getSymbol();
            if (callee.isNull() || !callee.getType().is(FUNCTION)) {
                return nullptr;
            }
            return callee.getDataAs<function_t>();
        }

        bool intersects(const std::set<symbol_t>& a, const std::set<symbol_t>& b)
        {
            // Looks up each member of the smaller set in the larger one, so the cost grows with
            // the smaller size.
            const std::set<symbol_t>& small = a.size() <= b.size() ? a : b;
            const std::set<symbol_t>& large = a.size() <= b.size() ? b : a;
            for (const symbol_t& s : small) {
                if (large.count(s) != 0) {
                    return true;
                }
            }
            return false;
        }
    }

    // Does not retain: the node comes from makeNode with a count of 1, and this handle takes that
    // count over.
    expression_t::expression_t(expression_data_t* data) : data(data) {}

    expression_t::expression_t(const expression_t& other) : data(other.data)
    {
        shared_record::retain(data);
    }

    expression_t& expression_t::operator=(const expression_t& other)
    {
        shared_record::assign(data, other.data);
        return *this;
    }

    expression_t::~expression_t()
    {
        shared_record::release(data);
    }

    bool expression_t::operator<(const expression_t& other) const
    {
        // Orders by node address; a null handle is neither less nor greater than any handle.
        return data != nullptr && other.data != nullptr && data < other.data;
    }

    // Unlike getDepth and getSize, these accessors read through data without a check, so the
    // handle must not be null.
    int expression_t::getKind() const
    {
        return data->kind;
    }
    position_t expression_t::getPosition() const
    {
        return data->position;
    }
    int32_t expression_t::getValue() const
    {
        return data->value;
    }
    // getValue, getIndex and getSync all read the same value field; which one fits depends on the
    // kind.
    int32_t expression_t::getIndex() const
    {
        return data->value;
    }
    int32_t expression_t::getSync() const
    {
        return data->value;
    }

    uint32_t expression_t::getDepth() const
    {
        return data == nullptr ? 0 : data->depth;
    }

    uint32_t expression_t::getSize() const
    {
        // The size is not stored but worked out again from the kind and the value.
        return data == nullptr ? 0 : sizeOf(data->kind, data->value);
    }

    // Returns the slot of the shared node, so assigning through it changes every handle to that
    // node, and the stored depth is not updated.
    expression_t& expression_t::operator[](uint32_t i)
    {
        assert(i < getSize());
        return data->subs[i];
    }

    const expression_t& expression_t::operator[](uint32_t i) const
    {
        assert(i < getSize());
        return data->subs[i];
    }

    // Returns a new handle to the same sub-node, not a copy of it.
    expression_t expression_t::get(uint32_t i) const
    {
        assert(i < getSize());
        return data->subs[i];
    }

    type_t expression_t::getType() const
    {
        return data->type;
    }

    // Changes the shared node, so every handle to it sees the new type.
    void expression_t::setType(type_t type)
    {
        data->type = type;
    }

    // Unlike collectDesignated, this also passes through a call to its callee (sub 0, read only
    // when the value is positive) and takes sub 1 of a conditional or comma. It gives the empty
    // symbol when it reaches any other kind or an empty operand.
    symbol_t expression_t::getSymbol() const
    {
        const expression_data_t* node = data;
        while (node != nullptr) {
            const int kind = node->kind;
            if (kind == IDENTIFIER) {
                return node->symbol;
            }
            if (isDesignator(kind) || (kind == FUNCALL && node->value > 0)) {
                node = node->subs[0].data;
            } else if (kind == INLINEIF || kind == COMMA) {
                node = node->subs[1].data;
            } else {
                break;
            }
        }
        return symbol_t();
    }

    // Identical handles match at once, and a null handle matches only another null one. Otherwise
    // size, kind, value, symbol and every operand must match in turn; position, type and depth are
    // not compared.
    bool expression_t::equal(const expression_t& other) const
    {
        if (data == other.data) {
            return true;
        }
        if (data == nullptr || other.data == nullptr) {
            return false;
        }
        const uint32_t size = getSize();
        if (size != other.getSize() || data->kind != other.data->kind || data->value != other.data->value
            || data->symbol != other.data->symbol) {
            return false;
        }
        for (uint32_t i = 0; i < size; ++i) {
            if (!data->subs[i].equal(other.data->subs[i])) {
                return false;
            }
        }
        return true;
    }

    // Shallow copy: the new node shares its operand handles with this one. The symbol is set
    // afterwards because makeNode leaves it empty.
    expression_t expression_t::clone() const
    {
        if (data == nullptr) {
            return *this;
        }
        expression_data_t* node =
            makeNode(data->kind, data->value, data->position, data->type, data->subs.get(), getSize());
        node->symbol = data->symbol;
        return expression_t(node);
    }

    // The replacement goes in as the same handle, not a copy, and leaves that do not match come
    // back shared. Any node with operands is cloned even when nothing inside it matches.
    expression_t expression_t::subst(symbol_t symbol, expression_t replacement) const
    {
        if (data == nullptr) {
            return *this;
        }
        if (data->kind == IDENTIFIER && data->symbol == symbol) {
            return replacement;
        }
        const uint32_t size = getSize();
        if (size == 0) {
            return *this;
        }
        expression_t copy = clone();
        for (uint32_t i = 0; i < size; ++i) {
            copy.data->subs[i] = data->subs[i].subst(symbol, replacement);
        }
        // The depth has to be worked out again because the replacement may be deeper: putting y+1
        // (depth 2) in place of x in x*2 gives 2 + 1 = 3.
        copy.data->depth = depthAbove(copy.data->subs.get(), size);
        return copy;
    }

    // Collects bottom up. An assignment or increment adds the variables its target designates, and
    // a call to a known function adds the function's recorded changes.
    void expression_t::collectPossibleWrites(std::set<symbol_t>& symbols) const
    {
        if (data == nullptr) {
            return;
        }
        const uint32_t size = getSize();
        for (uint32_t i = 0; i < size; ++i) {
            data->subs[i].collectPossibleWrites(symbols);
        }
        const int kind = data->kind;
        if (isAssignment(kind) || isIncrement(kind)) {
            collectDesignated(data->subs[0], symbols);
        } else if (kind == FUNCALL && size > 0) {
            if (const function_t* function = calledFunction(*this)) {
                symbols.insert(function->changes.begin(), function->changes.end());
                // Arguments passed to non-constant reference parameters may
                // be written by the body.
                type_t type = function->symbol.isNull() ? type_t() : function->symbol.getType();
                // A function without a symbol or type has no parameters, so the loop below is
                // skipped. Otherwise field i of the type goes with operand i, starting at 1
                // because operand 0 is the callee.
                const uint32_t parameters = type.isNull() ? 0 : type.size();
                for (uint32_t i = 1; i < parameters && i < size; ++i) {
                    if (type[i].is(REF) && !isConstantType(type[i])) {
                        collectDesignated(data->subs[i], symbols);
                    }
                }
            }
        }
    }

    // Every identifier counts as a read, assignment targets too, so "x = 1" reports x.
    void expression_t::collectPossibleReads(std::set<symbol_t>& symbols) const
    {
        if (data == nullptr) {
            return;
        }
        const uint32_t size = getSize();
        for (uint32_t i = 0; i < size; ++i) {
            data->subs[i].collectPossibleReads(symbols);
        }
        if (data->kind == IDENTIFIER) {
            symbols.insert(data->symbol);
        } else if (data->kind == FUNCALL && size > 0) {
            if (const function_t* function = calledFunction(*this)) {
                symbols.insert(function->depends.begin(), function->depends.end());
            }
        }
    }

    bool expression_t::changesAnyVariable() const
    {
        // The whole write set is built even though only its emptiness is used.
        std::set<symbol_t> writes;
        collectPossibleWrites(writes);
        return !writes.empty();
    }

    bool expression_t::changesVariable(const std::set<symbol_t>& symbols) const
    {
        std::set<symbol_t> writes;
        collectPossibleWrites(writes);
        return intersects(writes, symbols);
    }

    bool expression_t::dependsOn(const std::set<symbol_t>& symbols) const
    {
        std::set<symbol_t> reads;
        collectPossibleReads(reads);
        return intersects(reads, symbols);
    }

    bool expression_t::isReferenceTo(const std::set<symbol_t>& symbols) const
    {
        std::set<symbol_t> designated;
        // Only the designated variables count: for "c ? a : b" that is a and b, never c.
        collectDesignated(*this, designated);
        return intersects(designated, symbols);
    }

    // ---- factories ----

    expression_t expression_t::createConstant(int32_t value, position_t position)
    {
        return expression_t(
            makeNode(CONSTANT, value, position, type_t::createPrimitive(INT, position_t()), nullptr, 0));
    }

    expression_t expression_t::createIdentifier(symbol_t symbol, position_t position)
    {
        // A null symbol gives a null type. The symbol is set after makeNode, which leaves it
        // empty.
        expression_data_t* node =
            makeNode(IDENTIFIER, 0, position, symbol.isNull() ? type_t() : symbol.getType(), nullptr, 0);
        node->symbol = symbol;
        return expression_t(node);
    }

    expression_t expression_t::createDeadlock(position_t position)
    {
        return expression_t(
            makeNode(DEADLOCK, 0, position, type_t::createPrimitive(CONSTRAINT, position_t()), nullptr, 0));
    }

    expression_t expression_t::createSync(expression_t channel, int32_t direction, position_t position)
    {
        // The direction is stored as the value, where getSync reads it back; the channel is the
        // only operand.
        return expression_t(makeNode(SYNC, direction, position, type_t(), &channel, 1));
    }

    expression_t expression_t::createDot(expression_t expression, int32_t index, position_t position,
                                         type_t type)
    {
        // The index is stored as the value, where getIndex reads it back.
        return expression_t(makeNode(DOT, index, position, type, &expression, 1));
    }

    expression_t expression_t::createUnary(int kind, expression_t sub, position_t position, type_t type)
    {
        return expression_t(makeNode(kind, 0, position, type, &sub, 1));
    }

    expression_t expression_t::createBinary(int kind, expression_t left, expression_t right,
                                            position_t position, type_t type)
    {
        // makeNode copies these handles into the node, so the array can go out of scope.
        const expression_t subs[2] = {left, right};
        return expression_t(makeNode(kind, 0, position, type, subs, 2));
    }

    expression_t expression_t::createTernary(int kind, expression_t first, expression_t second,
                                             expression_t third, position_t position, type_t type)
    {
        const expression_t subs[3] = {first, second, third};
        return expression_t(makeNode(kind, 0, position, type, subs, 3));
    }

    expression_t expression_t::createNary(int kind, const std::vector<expression_t>& subs,
                                          position_t position, type_t type)
    {
        // The operand count becomes the value, so for an ARITY_BY_VALUE kind the node gets exactly
        // this many operands; a kind with a fixed arity drops or leaves empty the difference.
        return expression_t(makeNode(kind, static_cast<int32_t>(subs.size()), position, type, subs.data(),
                                     static_cast<uint32_t>(subs.size())));
    }

    expression_t expression_t::createDot(expression_t expression, int32_t index, position_t position)
    {
        // These overloads leave the type null, to be given later through setType.
        return createDot(expression, index, position, type_t());
    }

    expression_t expression_t::createUnary(int kind, expression_t sub, position_t position)
    {
        return createUnary(kind, sub, position, type_t());
    }

    expression_t expression_t::createBinary(int kind, expression_t left, expression_t right,
                                            position_t position)
    {
        return createBinary(kind, left, right, position, type_t());
    }

    expression_t expression_t::createTernary(int kind, expression_t first, expression_t second,
                                             expression_t third, position_t position)
    {
        return createTernary(kind, first, second, third, position, type_t());
    }

    expression_t expression_t::createNary(int kind, const std::vector<expression_t>& subs,
                                          position_t position)
    {
        return createNary(kind, subs, position, type_t());
    }
}
