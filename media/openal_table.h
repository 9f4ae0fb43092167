// OpenALFunctionTable: every OpenAL entry point the engine calls, loaded by name from the OpenAL library.
#pragma once

#include <string>

#define AL_NO_PROTOTYPES
#define ALC_NO_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>

#include "platform/shared_library.h"

// The 65 entry points in the order they are loaded: name and pointer type.
#define POMLY_OPENAL_ENTRY_POINTS(X)                                                                              \
  X(alEnable, LPALENABLE) X(alDisable, LPALDISABLE) X(alIsEnabled, LPALISENABLED)                                 \
  X(alGetBoolean, LPALGETBOOLEAN) X(alGetInteger, LPALGETINTEGER) X(alGetFloat, LPALGETFLOAT)                     \
  X(alGetDouble, LPALGETDOUBLE) X(alGetBooleanv, LPALGETBOOLEANV) X(alGetIntegerv, LPALGETINTEGERV)               \
  X(alGetFloatv, LPALGETFLOATV) X(alGetDoublev, LPALGETDOUBLEV) X(alGetString, LPALGETSTRING)                     \
  X(alGetError, LPALGETERROR) X(alIsExtensionPresent, LPALISEXTENSIONPRESENT)                                     \
  X(alGetProcAddress, LPALGETPROCADDRESS) X(alGetEnumValue, LPALGETENUMVALUE) X(alListeneri, LPALLISTENERI)       \
  X(alListenerf, LPALLISTENERF) X(alListener3f, LPALLISTENER3F) X(alListenerfv, LPALLISTENERFV)                   \
  X(alGetListeneri, LPALGETLISTENERI) X(alGetListenerf, LPALGETLISTENERF)                                         \
  X(alGetListener3f, LPALGETLISTENER3F) X(alGetListenerfv, LPALGETLISTENERFV) X(alGenSources, LPALGENSOURCES)     \
  X(alDeleteSources, LPALDELETESOURCES) X(alIsSource, LPALISSOURCE) X(alSourcei, LPALSOURCEI)                     \
  X(alSourcef, LPALSOURCEF) X(alSource3f, LPALSOURCE3F) X(alSourcefv, LPALSOURCEFV)                               \
  X(alGetSourcei, LPALGETSOURCEI) X(alGetSourcef, LPALGETSOURCEF) X(alGetSourcefv, LPALGETSOURCEFV)               \
  X(alSourcePlayv, LPALSOURCEPLAYV) X(alSourceStopv, LPALSOURCESTOPV) X(alSourcePlay, LPALSOURCEPLAY)             \
  X(alSourcePause, LPALSOURCEPAUSE) X(alSourceStop, LPALSOURCESTOP) X(alGenBuffers, LPALGENBUFFERS)               \
  X(alDeleteBuffers, LPALDELETEBUFFERS) X(alIsBuffer, LPALISBUFFER) X(alBufferData, LPALBUFFERDATA)               \
  X(alGetBufferi, LPALGETBUFFERI) X(alGetBufferf, LPALGETBUFFERF)                                                 \
  X(alSourceQueueBuffers, LPALSOURCEQUEUEBUFFERS) X(alSourceUnqueueBuffers, LPALSOURCEUNQUEUEBUFFERS)             \
  X(alDistanceModel, LPALDISTANCEMODEL) X(alDopplerFactor, LPALDOPPLERFACTOR)                                     \
  X(alDopplerVelocity, LPALDOPPLERVELOCITY) X(alcGetString, LPALCGETSTRING) X(alcGetIntegerv, LPALCGETINTEGERV)   \
  X(alcOpenDevice, LPALCOPENDEVICE) X(alcCloseDevice, LPALCCLOSEDEVICE) X(alcCreateContext, LPALCCREATECONTEXT)   \
  X(alcMakeContextCurrent, LPALCMAKECONTEXTCURRENT) X(alcProcessContext, LPALCPROCESSCONTEXT)                     \
  X(alcGetCurrentContext, LPALCGETCURRENTCONTEXT) X(alcGetContextsDevice, LPALCGETCONTEXTSDEVICE)                 \
  X(alcSuspendContext, LPALCSUSPENDCONTEXT) X(alcDestroyContext, LPALCDESTROYCONTEXT) X(alcGetError, LPALCGETERROR) \
  X(alcIsExtensionPresent, LPALCISEXTENSIONPRESENT) X(alcGetProcAddress, LPALCGETPROCADDRESS)                     \
  X(alcGetEnumValue, LPALCGETENUMVALUE)

// The library the engine plays through unless told otherwise.
inline constexpr const char* kOpenALLibraryName = "libopenal.so.1";

struct OpenALFunctionTable {
#define POMLY_OPENAL_MEMBER(name, type) type name = nullptr;
  POMLY_OPENAL_ENTRY_POINTS(POMLY_OPENAL_MEMBER)
#undef POMLY_OPENAL_MEMBER
};

// Number of entry points in the table.
int OpenALEntryPointCount();

// Opens the library (a system soname such as kOpenALLibraryName, or an absolute path) into library and fills the
// table from it. At the first missing entry point the name is logged (code 401, module "LoadOAL") and the answer
// is false; the table is then cleared and the library closed, as it is when the library does not open.
bool LoadOAL(const std::string& libraryName, platform::SharedLibrary& library, OpenALFunctionTable& table);
