// SPDX-License-Identifier: BSD-2-Clause
// The ARM run-time ABI's integer division entry points, which the compiler
// calls for / and % on a processor without a hardware divider. Test programs
// use the compiler's own; the armhf ones also carry these under a prefix
// (runtime/libc_name.h) to check the register conventions.
#if defined(BOOT_IMAGE) || defined(__arm__)
#include <stdint.h>

#include "runtime/division.h"
#include "runtime/libc_name.h"

extern "C" {

uint32_t BOOT_LIBC_NAME(__aeabi_uidiv)(uint32_t numerator, uint32_t denominator) {
  return udiv32(numerator, denominator).quotient;
}

int32_t BOOT_LIBC_NAME(__aeabi_idiv)(int32_t numerator, int32_t denominator) {
  return idiv32(numerator, denominator).quotient;
}

// The *divmod entry points return the quotient in r0 and the remainder in r1:
// exactly where a 64-bit result goes, low word in r0.
uint64_t BOOT_LIBC_NAME(__aeabi_uidivmod)(uint32_t numerator, uint32_t denominator) {
  udiv32_result r = udiv32(numerator, denominator);
  return static_cast<uint64_t>(r.remainder) << 32 | r.quotient;
}

uint64_t BOOT_LIBC_NAME(__aeabi_idivmod)(int32_t numerator, int32_t denominator) {
  idiv32_result r = idiv32(numerator, denominator);
  return static_cast<uint64_t>(static_cast<uint32_t>(r.remainder)) << 32 | static_cast<uint32_t>(r.quotient);
}

// The 64-bit entry points return four words in r0-r3, which C++ cannot
// express: runtime/aeabi_long_division.S calls these and loads the result.
void uldivmod_to_memory(uint64_t numerator, uint64_t denominator, udiv64_result* result) {
  *result = udiv64(numerator, denominator);
}

void ldivmod_to_memory(int64_t numerator, int64_t denominator, idiv64_result* result) {
  *result = idiv64(numerator, denominator);
}

}
#endif
