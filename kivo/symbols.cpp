/*
 * Implements integer intervals and the shared symbol and scope records behind the symbol_t and
 * scope_t handles. Each handle wraps a pointer to a heap record whose count starts at 1, is
 * adopted by the private constructor, and is adjusted through shared_record on every copy,
 * assignment and destruction. A scope holds counted handles to its symbols plus a name-to-position
 * index. A symbol points back to its owning scope uncounted, and the scope's destructor clears
 * that pointer. Name lookup walks the uncounted parent chain, so a parent record must stay alive
 * while any child is used.
 */
#include "kivo/symbols.h"

#include "kivo/shared_record.h"

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

namespace KIVO
{
    struct symbol_data_t
    {
        // Number of live handles; a new record starts at 1, taken over by the private handle
        // constructor.
        int32_t count;
        scope_data_t* owner;  // not counted; cleared when the owner is freed
        type_t type;
        record_t* user;
        std::string name;
    };

    struct scope_data_t
    {
        // Number of live handles to this scope; children do not add to it.
        int32_t count;
        // Kept apart from parent so that createChild of the null scope yields a scope that behaves
        // as a root.
        bool hasParent;
        scope_data_t* parent;  // not counted
        std::vector<symbol_t> symbols;
        // Name to position in symbols; add overwrites an entry, so the latest symbol of a name
        // wins.
        std::map<std::string, int32_t> index;

        ~scope_data_t()
        {
            // Symbols that outlive their scope (held by expressions or sets)
            // must not reach the freed record through getScope.
            for (symbol_t& symbol : symbols) {
                // Only symbols created here by addSymbol are detached; symbols copied in from
                // other scopes through add keep their own owner.
                if (symbol.data != nullptr && symbol.data->owner == this) {
                    symbol.data->owner = nullptr;
                }
            }
        }
    };

    // ---- range_t ----

    range_t::range_t() : lower(INT_MAX), upper(INT_MIN) {}
    range_t::range_t(int32_t value) : lower(value), upper(value) {}
    range_t::range_t(int32_t lower, int32_t upper) : lower(lower), upper(upper) {}

    uint32_t range_t::size() const
    {
        if (isEmpty()) {
            return 0;
        }
        // Unsigned arithmetic avoids signed overflow: [-2, 3] gives 3 - (-2) + 1 = 6, while the
        // full range [INT_MIN, INT_MAX] gives 0xFFFFFFFF + 1, which wraps to 0, the same as an
        // empty range.
        return static_cast<uint32_t>(upper) - static_cast<uint32_t>(lower) + 1u;
    }

    range_t range_t::intersect(const range_t& r) const
    {
        // Disjoint ranges give a non-canonical empty result: [0, 5] with [7, 9] gives [7, 5].
        return range_t(std::max(lower, r.lower), std::min(upper, r.upper));
    }

    range_t range_t::join(const range_t& r) const
    {
        // Only the canonical empty range is neutral here; a non-canonical one such as [7, 5]
        // joined with [0, 2] gives [0, 5].
        return range_t(std::min(lower, r.lower), std::max(upper, r.upper));
    }

    // ---- symbol_t ----

    symbol_t::symbol_t(symbol_data_t* data) : data(data) {}

    symbol_t::symbol_t(const symbol_t& other) : data(other.data)
    {
        shared_record::retain(data);
    }

    symbol_t& symbol_t::operator=(const symbol_t& other)
    {
        shared_record::assign(data, other.data);
        return *this;
    }

    symbol_t::~symbol_t()
    {
        shared_record::release(data);
    }

    std::string symbol_t::getName() const
    {
        return data->name;
    }
    type_t symbol_t::getType() const
    {
        return data->type;
    }
    void symbol_t::setType(type_t type)
    {
        data->type = type;
    }
    record_t* symbol_t::getData()
    {
        return data->user;
    }
    const record_t* symbol_t::getData() const
    {
        return data->user;
    }
    void symbol_t::setData(record_t* value)
    {
        data->user = value;
    }

    scope_t symbol_t::getScope() const
    {
        if (data->owner == nullptr) {
            return scope_t();
        }
        // The private constructor adopts a reference without counting it, so the count is raised
        // here first for the returned handle.
        ++data->owner->count;
        return scope_t(data->owner);
    }

    // ---- scope_t ----

    scope_t::scope_t(scope_data_t* data) : data(data) {}

    scope_t::scope_t(const scope_t& other) : data(other.data)
    {
        shared_record::retain(data);
    }

    scope_t& scope_t::operator=(const scope_t& other)
    {
        shared_record::assign(data, other.data);
        return *this;
    }

    scope_t::~scope_t()
    {
        shared_record::release(data);
    }

    scope_t scope_t::createRoot()
    {
        return scope_t(new scope_data_t{1, false, nullptr, {}, {}});
    }

    scope_t scope_t::createChild(scope_t parent)
    {
        // A child of the null scope has nothing to fall back on: it acts as a root.
        return scope_t(new scope_data_t{1, parent.data != nullptr, parent.data, {}, {}});
    }

    int32_t scope_t::getSize() const
    {
        return static_cast<int32_t>(data->symbols.size());
    }

    symbol_t scope_t::operator[](int32_t i) const
    {
        return data->symbols[i];
    }

    bool scope_t::hasParent() const
    {
        return data->hasParent;
    }

    scope_t scope_t::getParent() const
    {
        if (!data->hasParent) {
            throw NoParentException();
        }
        // As in getScope, the count is raised before adoption; the parent record must still exist,
        // because children do not keep it alive.
        ++data->parent->count;
        return scope_t(data->parent);
    }

    int32_t scope_t::indexOf(const symbol_t& symbol) const
    {
        const std::vector<symbol_t>& symbols = data->symbols;
        for (size_t i = 0; i < symbols.size(); ++i) {
            // Compares record identity, so a different symbol with the same name is not matched.
            if (symbols[i] == symbol) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }

    int32_t scope_t::indexOf(const std::string& name) const
    {
        auto found = data->index.find(name);
        return found == data->index.end() ? -1 : found->second;
    }

    void scope_t::add(symbol_t symbol)
    {
        data->symbols.push_back(symbol);
        // A null symbol has no name, so it is listed but never found by name.
        if (symbol.data != nullptr && !symbol.data->name.empty()) {
            // With duplicate names this overwrites the earlier position; the earlier symbol stays
            // in the list but can no longer be found by name.
            data->index[symbol.data->name] = static_cast<int32_t>(data->symbols.size()) - 1;
        }
    }

    void scope_t::addAll(scope_t other)
    {
        // The size is read before every step, except when a scope is added to
        // itself, where that would never end.
        const int32_t fixed = other.data == data ? other.getSize() : -1;
        for (int32_t i = 0; i < (fixed >= 0 ? fixed : other.getSize()); ++i) {
            add(other[i]);
        }
    }

    symbol_t scope_t::addSymbol(const std::string& name, type_t type, record_t* user)
    {
        // The new record's owner is this scope, and its count of 1 goes to the local handle; the
        // list and the returned handle each take another reference.
        symbol_t symbol(new symbol_data_t{1, data, type, user, name});
        add(symbol);
        return symbol;
    }

    bool scope_t::resolve(const std::string& name, symbol_t& out) const
    {
        for (const scope_data_t* scope = data; scope != nullptr;) {
            auto found = scope->index.find(name);
            if (found != scope->index.end()) {
                // out is assigned only on success, so a failed lookup leaves the caller's symbol
                // as it was.
                out = scope->symbols[found->second];
                return true;
            }
            if (!scope->hasParent) {
                return false;
            }
            scope = scope->parent;
        }
        return false;
    }
}
