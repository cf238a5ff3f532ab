/*
 * Frees the body statement owned by each function record when it dies.
 */
#include "kivo/function.h"

#include "kivo/statement.h"

namespace KIVO
{
    function_t::~function_t()
    {
        // Null until stored, so deleting an empty record is harmless.
        delete body;
    }
}
