#include "fuzz/harness.h"

#include <libxml/xmlerror.h>

namespace
{
    void silent(void*, const char*, ...) {}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libxml2 writes a diagnostic to standard error for nearly every mutated
    // document; that output costs more than the load itself.
    xmlSetGenericErrorFunc(nullptr, silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zalmir_fuzz::loadXmlModel(data, size);
    return 0;
}
