// SPDX-License-Identifier: MIT
// Boost.JSON's own code, compiled once into the program instead of linked
// from libboost_json, whose soname changes with every Boost release.
#include <boost/json/src.hpp>
