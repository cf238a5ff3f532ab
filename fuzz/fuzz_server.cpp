#include "fuzz/harness_server.h"

#include <libxml/xmlerror.h>

namespace
{
    void silent(void*, const char*, ...) {}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // libxml2 would report every mutated document on standard error.
    xmlSetGenericErrorFunc(nullptr, silent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zalmir_fuzz::serveBytes(data, size);
    return 0;
}
