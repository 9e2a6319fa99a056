#include "ssh/shared_probe.hpp"

#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssh/exec.hpp"

namespace vc {

namespace asio = boost::asio;

namespace {

using Waiter = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// What the login depends on: two probes of the same server that log in alike answer alike.
std::string login_key(const ServerConfig& s) {
    const std::string parts[] = {s.id, s.host, std::to_string(s.port), s.username,
                                 std::string(auth_type_name(s.auth_type)),
                                 s.key_path ? "1" + *s.key_path : "0"};
    std::string key;
    for (const auto& part : parts) {
        key += part;
        key += '\0';
    }
    return key;
}

}  // namespace

struct SharedProbe::Flight {
    std::optional<Answer> answer;
    // Each caller that came while the probe was on its way: told once the answer is in, through
    // a channel with room for the word, so a word sent before its caller waits is not lost.
    std::vector<std::shared_ptr<Waiter>> waiters;
};

asio::awaitable<SharedProbe::Answer> SharedProbe::probe(ServerConfig server) {
    const std::string key = login_key(server);
    const auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Waiter> waiter;
    std::shared_ptr<Flight> flight;
    {
        std::lock_guard lock(mutex_);
        auto& slot = flights_[key];
        if (slot) {
            waiter = std::make_shared<Waiter>(executor, 1);
            slot->waiters.push_back(waiter);
            flight = slot;
        } else {
            slot = flight = std::make_shared<Flight>();
        }
    }
    if (waiter) {
        co_await waiter->async_receive(asio::use_awaitable);
        co_return *flight->answer;
    }

    // The flight ends however the probe does, so no later caller waits on one that is gone.
    const auto finish = [&](const Answer& answer) {
        std::vector<std::shared_ptr<Waiter>> waiters;
        {
            std::lock_guard lock(mutex_);
            flights_.erase(key);
            flight->answer = answer;
            waiters.swap(flight->waiters);
        }
        for (const auto& w : waiters) w->try_send(boost::system::error_code{});
    };
    try {
        Answer answer = co_await SshExecutor::probe_server(std::move(server));
        finish(answer);
        co_return answer;
    } catch (...) {
        finish(make_error("SSH probe failed: it ended before answering"));
        throw;
    }
}

}  // namespace vc
