// The non-template code of Asio and Beast, compiled once for the whole program: every other unit
// sees only their declarations (BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION are defined project-wide), instead of emitting the scheduler,
// the reactor, the error categories and the HTTP parser tables again in each object.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
