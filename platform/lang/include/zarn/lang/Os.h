#pragma once

// The few services of the operating system that the platform gives its
// modules beyond the C++ standard library: wiping secrets, IPv4 address
// text, the local time and loading a library by name. A module reaches the
// system only through these, so that it builds for each of the platform's
// targets against the platform's headers alone.

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace zarn::lang::os {

// Sets size bytes at data to zero, a write the compiler may not drop even
// when the memory is not read again: for buffers that held a secret.
void secureZero(void* data, std::size_t size);

// The IPv4 address of a dotted-quad text, in network byte order; false, and
// address untouched, when the text is not one.
bool parseIpv4(const char* text, uint32_t& address);

// The dotted-quad text of an IPv4 address in network byte order, written
// zero-terminated into text; false when size cannot hold it.
bool formatIpv4(uint32_t address, char* text, std::size_t size);

// The calendar time of when in the system's local time zone, safe to call
// from any thread; false, and local untouched, when the system cannot give it.
bool localTime(std::time_t when, std::tm& local);

// A library loaded by its file name and kept until the process ends; null
// when it cannot be loaded. Its symbol of that name; null when it has none.
void* loadLibrary(const char* name);
void* findSymbol(void* library, const char* name);

}  // namespace zarn::lang::os
