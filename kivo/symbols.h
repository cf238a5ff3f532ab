#ifndef ZALMIR_KIVO_SYMBOLS_H
#define ZALMIR_KIVO_SYMBOLS_H

#include <cstdint>
#include <exception>
#include <string>

namespace KIVO
{
    class type_t;
    class scope_t;
    class expression_t;

    /// Integer interval [lower, upper]; empty when upper < lower. The default
    /// is the canonical empty range [INT_MAX, INT_MIN], the neutral element of
    /// join. No operation normalises other empty ranges to that form.
    struct range_t
    {
        int32_t lower;
        int32_t upper;

        range_t();
        explicit range_t(int32_t value);
        range_t(int32_t lower, int32_t upper);  ///< stored unchanged

        bool operator==(const range_t& r) const { return lower == r.lower && upper == r.upper; }
        bool operator!=(const range_t& r) const { return !(*this == r); }

        bool startsAtOrBefore(const range_t& r) const { return lower <= r.lower; }
        bool contains(int32_t v) const { return lower <= v && v <= upper; }
        bool isEmpty() const { return upper < lower; }
        /// 0 when empty, else upper - lower + 1 modulo 2^32.
        uint32_t size() const;
        /// Bound-wise [max lower, min upper]; no emptiness check.
        range_t intersect(const range_t& r) const;
        /// Bound-wise [min lower, max upper]: the smallest range covering both.
        range_t join(const range_t& r) const;
    };

    /// What kind of model record a symbol carries as user data.
    enum record_kind_t
    {
        VARIABLE_RECORD,
        FUNCTION_RECORD,
        TEMPLATE_RECORD,
        INSTANCE_RECORD,  ///< instances and processes
        LOCATION_RECORD,
        EDGE_RECORD
    };

    /// Base of every model record that a symbol can carry as user data. The
    /// tag lets a reader of symbol_t::getData find out which record it holds
    /// instead of casting blindly. A record class R derived from it provides
    /// `static bool isRecordKind(record_kind_t)` for symbol_t::getDataAs<R>.
    class record_t
    {
    public:
        explicit record_t(record_kind_t kind) : recordKind(kind) {}
        record_kind_t getRecordKind() const { return recordKind; }

    protected:
        // Records are owned and deleted through their own classes.
        ~record_t() = default;

    private:
        record_kind_t recordKind;
    };

    /// Thrown by scope_t::getParent on a root scope. No message of its own.
    class NoParentException : public std::exception
    {
    };

    struct symbol_data_t;
    struct scope_data_t;

    /// Handle of a shared, reference-counted symbol record (name, type, user
    /// data, owning scope), or the null symbol. Copies share the record;
    /// comparison and order are by record identity. The owning scope is not
    /// kept alive by the symbol; once that scope is gone getScope returns the
    /// null scope. All operations but the handle ones need a non-null symbol.
    class symbol_t
    {
    public:
        symbol_t() : data(nullptr) {}
        symbol_t(const symbol_t& other);
        symbol_t& operator=(const symbol_t& other);
        ~symbol_t();

        bool operator==(const symbol_t& other) const { return data == other.data; }
        bool operator!=(const symbol_t& other) const { return data != other.data; }
        /// Order of record addresses: the key order of every symbol set and map.
        bool operator<(const symbol_t& other) const { return data < other.data; }

        /// True for the null symbol.
        bool isNull() const { return data == nullptr; }

        std::string getName() const;
        type_t getType() const;
        void setType(type_t type);

        /// The model record that declared the name, or null. Not owned.
        record_t* getData();
        const record_t* getData() const;
        void setData(record_t* value);

        /// The user data as record R, or null when the symbol carries no
        /// record or one of another kind.
        template <class R>
        R* getDataAs()
        {
            record_t* record = getData();
            return record != nullptr && R::isRecordKind(record->getRecordKind()) ? static_cast<R*>(record)
                                                                                 : nullptr;
        }
        template <class R>
        const R* getDataAs() const
        {
            const record_t* record = getData();
            return record != nullptr && R::isRecordKind(record->getRecordKind())
                       ? static_cast<const R*>(record)
                       : nullptr;
        }

        /// A new handle to the scope that created the symbol (addSymbol); the
        /// null scope once that scope has been freed.
        scope_t getScope() const;

    private:
        explicit symbol_t(symbol_data_t* data);  // adopts the record's first reference
        symbol_data_t* data;
        friend class scope_t;
        friend struct scope_data_t;
    };

    /// Handle of a shared scope record: the symbols of one declaration context
    /// in order of addition, a name index (latest symbol per non-empty name)
    /// and an uncounted parent. A parent must outlive its children.
    class scope_t
    {
    public:
        scope_t() : data(nullptr) {}
        scope_t(const scope_t& other);
        scope_t& operator=(const scope_t& other);
        ~scope_t();

        bool operator==(const scope_t& other) const { return data == other.data; }
        bool operator!=(const scope_t& other) const { return data != other.data; }
        bool operator<(const scope_t& other) const { return data < other.data; }

        /// True for the null scope.
        bool isNull() const { return data == nullptr; }

        static scope_t createRoot();
        static scope_t createChild(scope_t parent);

        int32_t getSize() const;
        /// The i-th symbol. Requires 0 <= i < getSize() (not validated).
        symbol_t operator[](int32_t i) const;

        bool hasParent() const;
        /// Throws NoParentException when the scope has no parent.
        scope_t getParent() const;

        /// Position of the first identical symbol (linear search), or -1.
        int32_t indexOf(const symbol_t& symbol) const;
        /// Position stored for name in this scope's own index, or -1.
        int32_t indexOf(const std::string& name) const;

        /// Appends an existing symbol; its owning scope stays as it was.
        void add(symbol_t symbol);
        /// Appends every symbol of other in order.
        void addAll(scope_t other);
        /// Creates a symbol owned by this scope and appends it. No duplicate
        /// check: a later symbol of the same name hides the earlier one.
        symbol_t addSymbol(const std::string& name, type_t type, record_t* data);

        /// Finds the innermost visible symbol of that name (this scope, then
        /// its parents). Returns false and leaves out unchanged when none.
        bool resolve(const std::string& name, symbol_t& out) const;

    private:
        explicit scope_t(scope_data_t* data);  // adopts the record's first reference
        scope_data_t* data;
        friend class symbol_t;
    };
}

// Included last on purpose: see the end of kivo/type.h.
#include "kivo/type.h"
#include "kivo/expression.h"

#endif
