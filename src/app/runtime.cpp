/*
 * Keeps worker threads inside one io_context's run() by means of a work guard, which stop() drops
 * before it joins them and then the blocking pool.
 */
#include "app/runtime.hpp"

#include <algorithm>

namespace vc {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(io_.get_executor()), blocking_(std::max(1u, blocking_threads)) {
    // hardware_concurrency() may return 0 when the count is unknown; the floor of two covers that.
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() {
    stop();
}

void Runtime::stop() {
    guard_.reset();
    io_.stop();
    for (auto& t : workers_) {
        if (t.joinable()) t.join();
    }
    workers_.clear();
    blocking_.stop();
    blocking_.join();
}

}  // namespace vc
