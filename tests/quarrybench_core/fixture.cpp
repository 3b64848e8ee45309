/*
 * Defines the fixture's static device pointer once for all tests.
 */
#include "core_fixture.h"

std::unique_ptr<sim::Device> CoreTest::device_;
