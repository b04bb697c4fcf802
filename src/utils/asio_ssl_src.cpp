// Asio's TLS code, compiled once: kept apart from the rest of Asio so that only the programs that
// speak TLS link OpenSSL's TLS library.
#include <boost/asio/ssl/impl/src.hpp>
