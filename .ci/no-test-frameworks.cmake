# SPDX-License-Identifier: Apache-2.0
# A toolchain file for the install recipe check (CMAKE_TOOLCHAIN_FILE in the
# environment): any attempt to find a test or benchmark framework fails the
# configure, which proves that installing needs none of them. nlohmann-json
# is not among them: the HTTP daemons read and write JSON with it.
set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)
set(CMAKE_DISABLE_FIND_PACKAGE_GMock ON)
set(CMAKE_DISABLE_FIND_PACKAGE_benchmark ON)
