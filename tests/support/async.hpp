#pragma once
// Runs a coroutine to completion for a test: on a fresh io_context run by `threads` threads.
// (co_spawn's own completion tokens want a default-constructible result, which Result<T> is
// not, so the value is kept aside.)
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace vc::test {

template <class T>
T run_async(boost::asio::awaitable<T> task, int threads = 1) {
    boost::asio::io_context io;
    std::optional<T> result;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(task)); },
        boost::asio::detached);
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
    return std::move(*result);
}

}  // namespace vc::test
