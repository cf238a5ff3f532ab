/*
 * Hands each fuzzer input to the shared federation-operations harness.
 */
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zalmir_fuzz::runFederationOperations(data, size);
    // libFuzzer expects zero; failures end the process through abort.
    return 0;
}
