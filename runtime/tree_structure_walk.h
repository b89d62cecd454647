// SPDX-License-Identifier: BSD-2-Clause
// One bounded walk over a device tree's structure block, made before libfdt
// walks a tree that came from outside. libfdt steps from tag to tag by the
// lengths the tree gives: a property of length -12 leads back to itself (a
// walk that never ends), other negative lengths or a header cut off by the
// block's end make it, or its callers, read past the tree.
//
// Used by the classic entry before the offset table is corrected: it keeps
// its state on the stack, reads the tree bytewise and uses no other code.
#pragma once

// True when, from the start of the structure block, every tag lies inside
// the block and is one of the five that a tree holds, every property's
// header and value lie inside it with a length that is not negative, and
// the walk reaches the end tag. The block ends at the header's
// size_dt_struct (from version 17) and never past totalsize, as for libfdt.
// The header's magic and version are the caller's (libfdt's) to check.
bool tree_structure_walkable(const void* tree);
