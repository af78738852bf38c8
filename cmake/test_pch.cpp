// Carries the tests' precompiled header (see cmake/testing.cmake).
