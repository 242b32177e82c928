// Precompiled header of the test binaries: the core's common headers plus GoogleTest.
#pragma once
#include "core/pch.hpp"

#include <gtest/gtest.h>
