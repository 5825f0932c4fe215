// Boost.URL is used header-only here: its compiled part is built into this one translation unit.
#include <boost/url/src.hpp>
