#pragma once

// The C interface between the host process and a plug-in library. Only this crosses the library
// boundary: plain functions and encoded bytes, no C++ object of either side.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KorvenaMessageResponse *KorvenaMessageResponseRef;
typedef struct KorvenaPluginRegistrar *KorvenaPluginRegistrarRef;

// Called on the host's platform thread for each message of a channel. The callback answers
// through sendResponse before it returns; a message left unanswered completes as not implemented.
typedef void (*KorvenaMessageCallback)(void *userData, const uint8_t *message, size_t size,
                                       KorvenaMessageResponseRef response);
typedef void (*KorvenaRegistrarDestroyedCallback)(void *userData);

// The plug-in's settings as the host read them, so that a setting means in the plug-in what it
// means in the host.
typedef struct KorvenaPluginSettings
{
    int32_t netTimeoutSeconds; // connect, TLS handshake and each read wait: 1 to 2147483
    const char *caFile;        // a PEM file of roots trusted besides the system's; empty: none
    const char *debugTarget;   // the plug-in's trace: "stderr", a file to append to; empty: none
} KorvenaPluginSettings;

typedef struct KorvenaHostApi
{
    uint32_t version;
    // A null callback removes the channel's handler.
    void (*setMessageCallback)(KorvenaPluginRegistrarRef registrar, const char *channel,
                               KorvenaMessageCallback callback, void *userData);
    // The first answer counts; later ones for the same response are ignored.
    void (*sendResponse)(KorvenaPluginRegistrarRef registrar, KorvenaMessageResponseRef response,
                         const uint8_t *data, size_t size);
    // Called once on the platform thread when the host destroys the registrar.
    void (*setDestroyedCallback)(KorvenaPluginRegistrarRef registrar, KorvenaRegistrarDestroyedCallback callback,
                                 void *userData);

    // Version 2: the host's one queue of card operations. beginCardOperation blocks the calling
    // thread (the platform thread) until the host grants the card: until endCardOperation none of
    // the host's own card exchanges runs, so a plug-in's exchanges of one operation stay together.
    // It returns 0 when the host keeps no such queue (the plug-in then works alone). Hold a turn
    // only for card exchanges, never across a network wait. Calls nest: only the outermost pair
    // takes and gives back the turn. The host keeps the card for a turn up to its card session's
    // bound; past it the card's session ends, and a nested call returns a negative value: the
    // plug-in sends nothing more to the card and ends its operation.
    int (*beginCardOperation)(KorvenaPluginRegistrarRef registrar);
    void (*endCardOperation)(KorvenaPluginRegistrarRef registrar);

    // Version 3: the plug-in's settings, set before it registers and kept while the registrar lives.
    const KorvenaPluginSettings *settings;
} KorvenaHostApi;

#define KORVENA_HOST_API_VERSION 3u

// Opaque to plug-in code; only the registrar wrapper reads it.
struct KorvenaPluginRegistrar
{
    const KorvenaHostApi *api;
    void *host;
};

typedef void (*KorvenaPluginRegisterFunction)(KorvenaPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
