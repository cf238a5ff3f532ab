#ifndef ZALMIR_BASE_PROPERTY_KEYS_H
#define ZALMIR_BASE_PROPERTY_KEYS_H

namespace base
{
    /// Keys of the keyed properties that stages and stores exchange. Each key is
    /// one constant object compared by address, never by content.
    /// EXACT_RELATION: the value points to a bool; true asks for exact relations
    /// instead of inclusion only.
    extern const char* const EXACT_RELATION;
    extern const char* const FLAG;
    extern const char* const SIZE;
}

#endif
