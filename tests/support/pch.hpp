// Precompiled header of the test binaries: the core's common headers plus GoogleTest.
#pragma once
#include "core/pch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
