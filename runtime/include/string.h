// SPDX-License-Identifier: BSD-2-Clause
// The image's string.h: it has no C library, only its own routines.
#pragma once
#include "runtime/string_routines.h"
