/*
 * Turns the command line into options for the key and certificate maker, and the outcome into an
 * exit code: 0 when the set is written, 2 for wrong usage, 1 when making it throws.
 */
#include "test_pki.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

// make_test_pki DIR [--tin T] [--api-endpoint URL] [--uid UID]: writes the test keys and certificates.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [--tin T] [--api-endpoint URL] [--uid UID]\n", argv[0]);
        return 2;
    }
    // Options not named on the command line keep the defaults of the struct.
    korvena::testpki::Options options;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--tin"))
            options.tin = argv[i + 1];
        else if (!std::strcmp(argv[i], "--api-endpoint"))
            options.apiEndpoint = argv[i + 1];
        else if (!std::strcmp(argv[i], "--uid"))
            options.uid = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    try {
        korvena::testpki::make(argv[1], options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_test_pki: %s\n", e.what());
        return 1;
    }
    return 0;
}
