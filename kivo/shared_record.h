#ifndef ZALMIR_KIVO_SHARED_RECORD_H
#define ZALMIR_KIVO_SHARED_RECORD_H

namespace KIVO
{
    /// Reference counting of the records behind the value handles
    /// (expression_t, type_t, symbol_t, scope_t). A record is any struct with
    /// an integer member `count`; a handle holds one pointer to it, or null
    /// for the empty handle. Used only where the record type is complete.
    namespace shared_record
    {
        /// Counts one more holder of record. A null record is left alone.
        template <typename Record>
        inline void retain(Record* record)
        {
            if (record != nullptr) {
                ++record->count;
            }
        }

        /// Drops one holder of record and frees it when it was the last.
        /// A null record is left alone.
        template <typename Record>
        inline void release(Record* record)
        {
            if (record != nullptr && --record->count == 0) {
                delete record;
            }
        }

        /// Makes held point at source. The new record is retained before
        /// the old one is released, so assigning a handle to itself is safe.
        template <typename Record>
        inline void assign(Record*& held, Record* source)
        {
            Record* old = held;
            held = source;
            retain(held);
            release(old);
        }
    }
}

#endif
