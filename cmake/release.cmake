# The configuration of the executable that ships, read (cmake -C) by ./run and by the full test
# run's plain build, so that the tests run the executable a user runs: the same flags, mode and
# warnings, and the release version text.
set(CMAKE_BUILD_TYPE Release CACHE STRING "" FORCE)
# Each target's sources merged into a few translation units (CMake's unity build): the headers
# are parsed once a batch instead of once a file, which takes about a third off a clean build.
# Ordinary builds compile file by file, so a missing include still shows there.
set(CMAKE_UNITY_BUILD ON CACHE BOOL "" FORCE)
set(VELMORANDI_RELEASE ON CACHE BOOL "" FORCE)
