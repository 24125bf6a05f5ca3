#include "HTTPTestSupport.h"

#include "http/RVAFHTTPClient.h"
#include "http/RVAFJSONRequestOperation.h"
#include "http/RVAFStringEncoding.h"
#include "http/RVAFNetworking.h"
#include "foundation/NotificationCenter.h"

#include <atomic>

namespace rivlo {
namespace {

using test::ScriptedResponse;

class ClientTest : public test::HTTPTest {
  protected:
    std::shared_ptr<RVAFHTTPClient> client(const std::string& base) {
        return RVAFHTTPClient::clientWithBaseURL(*URL::parse(base));
    }
};

TEST_F(ClientTest, DefaultHeadersComeFromThePlatformFacts) {
    auto c = client("https://service.example.com");
    EXPECT_EQ(c->defaultValueForHeader("Accept-Language"), "fr, de, en-us;q=0.8");
    EXPECT_EQ(c->defaultValueForHeader("User-Agent"), "DemoApp/3.1 (iPhone; iOS 8.1; Scale/2.00)");
    EXPECT_EQ(c->stringEncoding(), StringEncoding::UTF8);
    EXPECT_EQ(c->parameterEncoding(), RVAFFormURLParameterEncoding);
    EXPECT_EQ(c->networkReachabilityStatus(), RVAFNetworkReachabilityStatusUnknown);
    const RVURLRequest r = c->requestWithMethod("GET", "/x");
    EXPECT_EQ(r.valueForHTTPHeaderField("User-Agent"), c->defaultValueForHeader("User-Agent"));
}

TEST_F(ClientTest, BasePathGetsATrailingSlashAndPathsResolveAsReferences) {
    auto api = client("https://h.example.com/api");
    EXPECT_EQ(api->baseURL().absoluteString(), "https://h.example.com/api/");
    EXPECT_EQ(api->requestWithMethod("GET", "api2/x").absoluteURLString(),
              "https://h.example.com/api/api2/x");
    EXPECT_EQ(api->requestWithMethod("POST", "/webservices/v2/verifyapp").absoluteURLString(),
              "https://h.example.com/webservices/v2/verifyapp");
    EXPECT_EQ(api->requestWithMethod("GET", std::nullopt).absoluteURLString(),
              "https://h.example.com/api/");
    auto bare = client("https://h.example.com");
    EXPECT_EQ(bare->requestWithMethod("GET", "/a").absoluteURLString(), "https://h.example.com/a");
}

TEST_F(ClientTest, QueryParametersForGetHeadDelete) {
    auto c = client("https://h.example.com");
    const Value params = {{"b", 1}, {"A", "x y"}};
    for (const char* method : {"GET", "HEAD", "DELETE"}) {
        const RVURLRequest r = c->requestWithMethod(method, "p", params);
        EXPECT_EQ(r.absoluteURLString(), "https://h.example.com/p?A=x%20y&b=1") << method;
        EXPECT_FALSE(r.HTTPBody);
        EXPECT_FALSE(r.valueForHTTPHeaderField("Content-Type"));
    }
    EXPECT_EQ(c->requestWithMethod("GET", "p?z=1", params).absoluteURLString(),
              "https://h.example.com/p?z=1&A=x%20y&b=1");
    // The method comparison is exact.
    EXPECT_TRUE(c->requestWithMethod("get", "p", params).HTTPBody);
}

TEST_F(ClientTest, BodyEncodings) {
    auto c = client("https://h.example.com");
    const Value params = {{"b", 1}, {"A", "x y"}};
    RVURLRequest form = c->requestWithMethod("POST", "p", params);
    EXPECT_EQ(form.HTTPBody, "A=x%20y&b=1");
    EXPECT_EQ(form.valueForHTTPHeaderField("Content-Type"),
              "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(form.absoluteURLString(), "https://h.example.com/p");

    c->setParameterEncoding(RVAFJSONParameterEncoding);
    RVURLRequest json = c->requestWithMethod("PUT", "p", params);
    EXPECT_EQ(json.valueForHTTPHeaderField("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(Value::parse(*json.HTTPBody), params);

    c->setParameterEncoding(RVAFPropertyListParameterEncoding);
    RVURLRequest plist = c->requestWithMethod("POST", "p", params);
    EXPECT_EQ(plist.valueForHTTPHeaderField("Content-Type"), "application/x-plist; charset=utf-8");
    EXPECT_EQ(PropertyList::read(*plist.HTTPBody), params);

    c->setParameterEncoding(7);
    RVURLRequest other = c->requestWithMethod("POST", "p", params);
    EXPECT_FALSE(other.HTTPBody);
    EXPECT_FALSE(other.valueForHTTPHeaderField("Content-Type"));

    RVURLRequest none = c->requestWithMethod("POST", "p");
    EXPECT_FALSE(none.HTTPBody);
    EXPECT_FALSE(none.valueForHTTPHeaderField("Content-Type"));
}

TEST_F(ClientTest, MultipartFieldsFromParameters) {
    auto c = client("https://h.example.com");
    const Value params = {{"z", "last"},
                          {"a", {{"n", nullptr}}},
                          {"bin", PropertyList::data(std::string("\x00\x01", 2))},
                          {"num", 2.5}};
    const RVURLRequest r = c->multipartFormRequestWithMethod("POST", "/up", params, nullptr);
    ASSERT_TRUE(r.HTTPBodyStream);
    r.HTTPBodyStream->open();
    std::string body;
    std::vector<uint8_t> buffer(256);
    int64_t n;
    while ((n = r.HTTPBodyStream->read(buffer.data(), buffer.size())) > 0) {
        body.append(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(n));
    }
    const auto parts = test::parseMultipart(body, "Boundary+0xAbCdEfGbOuNdArY");
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 4u);
    EXPECT_EQ((*parts)[0].name, "a[n]");
    EXPECT_EQ((*parts)[0].body, "");
    EXPECT_EQ((*parts)[1].name, "bin");
    EXPECT_EQ((*parts)[1].body, std::string("\x00\x01", 2));
    EXPECT_EQ((*parts)[2].body, "2.5");
    EXPECT_EQ((*parts)[3].body, "last");
    EXPECT_EQ(r.valueForHTTPHeaderField("Content-Length"), std::to_string(body.size()));
}

TEST_F(ClientTest, AuthorizationHeaders) {
    auto c = client("https://h.example.com");
    c->setAuthorizationHeaderWithUsername("Aladdin", "open sesame");
    EXPECT_EQ(c->defaultValueForHeader("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    c->setAuthorizationHeaderWithToken("abc");
    EXPECT_EQ(c->defaultValueForHeader("Authorization"), "Token token=\"abc\"");
    c->clearAuthorizationHeader();
    EXPECT_FALSE(c->defaultValueForHeader("Authorization"));
    c->setDefaultHeader("X-A", "1");
    c->setDefaultHeader("X-A", std::nullopt);
    EXPECT_FALSE(c->defaultValueForHeader("X-A"));
}

TEST_F(ClientTest, OperationClassRegistrationChoosesTheOperation) {
    auto c = client(server.baseURL());
    RVAFHTTPOperationClass notHTTP;
    notHTTP.name = "Other";
    EXPECT_FALSE(c->registerHTTPOperationClass(notHTTP));
    EXPECT_TRUE(c->registeredHTTPOperationClassNames().empty());

    const auto json =
        RVAFHTTPOperationClass::of<RVAFJSONRequestOperation>("RVAFJSONRequestOperation");
    EXPECT_TRUE(c->registerHTTPOperationClass(json));
    EXPECT_TRUE(c->registerHTTPOperationClass(json));
    EXPECT_EQ(c->registeredHTTPOperationClassNames(),
              std::vector<std::string>{"RVAFJSONRequestOperation"});

    auto chosen = c->HTTPRequestOperationWithRequest(c->requestWithMethod("GET", "/a.json"),
                                                     nullptr, nullptr);
    EXPECT_EQ(chosen->className(), "RVAFJSONRequestOperation");
    auto plain =
        c->HTTPRequestOperationWithRequest(c->requestWithMethod("GET", "/a"), nullptr, nullptr);
    EXPECT_EQ(plain->className(), "RVAFHTTPRequestOperation");
    c->unregisterHTTPOperationClass("RVAFJSONRequestOperation");
    EXPECT_TRUE(c->registeredHTTPOperationClassNames().empty());
}

TEST_F(ClientTest, PathHelpersEnqueueOnTheClientQueue) {
    server.route("POST", "/form", ScriptedResponse::text(200, "ok"));
    auto c = client(server.baseURL());
    std::optional<std::string> body;
    c->postPath(
        "/form", Value{{"q", "a&b"}},
        [&](const auto&, const Value& v) {
            const Data d = PropertyList::dataBytes(v);
            body = std::string(d.begin(), d.end());
        },
        nullptr);
    ASSERT_TRUE(runUntil([&] { return body.has_value(); }));
    EXPECT_EQ(*body, "ok");
    const auto recorded = server.requests().at(0);
    EXPECT_EQ(recorded.body, "q=a%26b");
    EXPECT_EQ(recorded.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(recorded.header("Accept-Language"), "fr, de, en-us;q=0.8");
}

TEST_F(ClientTest, CancelByMethodAndPath) {
    ScriptedResponse hold;
    hold.neverRespond = true;
    server.route("GET", "/a", hold);
    server.route("POST", "/a", hold);
    server.route("GET", "/b", hold);
    auto c = client(server.baseURL());
    std::atomic<int> callbacks{0};
    auto make = [&](const std::string& method, const std::string& path) {
        auto op = c->HTTPRequestOperationWithRequest(
            c->requestWithMethod(method, path), [&](const auto&, const Value&) { ++callbacks; },
            [&](const auto&, const Error&) { ++callbacks; });
        c->enqueueHTTPRequestOperation(op);
        return op;
    };
    auto getA = make("GET", "/a");
    auto postA = make("POST", "/a");
    auto getB = make("GET", "/b");
    ASSERT_TRUE(server.waitForRequests(3, std::chrono::seconds(10)));
    c->cancelAllHTTPOperationsWithMethod("GET", "/a");
    ASSERT_TRUE(runUntil([&] { return getA->isFinished(); }));
    EXPECT_TRUE(getA->isCancelled());
    EXPECT_FALSE(postA->isCancelled());
    EXPECT_FALSE(getB->isCancelled());
    c->cancelAllHTTPOperationsWithMethod(std::nullopt, "/a");
    ASSERT_TRUE(runUntil([&] { return postA->isFinished(); }));
    EXPECT_FALSE(getB->isCancelled());
    getB->cancel();
    ASSERT_TRUE(runUntil([&] { return getB->isFinished(); }));
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(callbacks, 0);
}

TEST_F(ClientTest, BatchReportsProgressThenCompletion) {
    server.route("GET", "/1", ScriptedResponse::text(200, "1"));
    server.route("GET", "/2", ScriptedResponse::text(404, "2"));
    server.route("GET", "/3", ScriptedResponse::text(200, "3"));
    auto c = client(server.baseURL());
    std::vector<std::pair<size_t, size_t>> progress;
    std::optional<size_t> completed;
    bool progressBeforeCompletion = true;
    c->enqueueBatchOfHTTPRequestOperationsWithRequests(
        {c->requestWithMethod("GET", "/1"), c->requestWithMethod("GET", "/2"),
         c->requestWithMethod("GET", "/3")},
        [&](size_t finished, size_t total) {
            EXPECT_TRUE(RunLoop::isMainThread());
            if (completed) progressBeforeCompletion = false;
            progress.emplace_back(finished, total);
        },
        [&](const auto& ops) {
            EXPECT_TRUE(RunLoop::isMainThread());
            for (const auto& op : ops)
                EXPECT_TRUE(op->isFinished());
            completed = ops.size();
        });
    ASSERT_TRUE(runUntil([&] { return completed.has_value(); }));
    EXPECT_EQ(*completed, 3u);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_TRUE(progressBeforeCompletion);
    for (const auto& [finished, total] : progress) {
        EXPECT_EQ(total, 3u);
        EXPECT_GE(finished, 1u);
    }
    EXPECT_EQ(progress.back().first, 3u);
}

TEST_F(ClientTest, ArchiveAndCopyKeepTheConfiguration) {
    auto c = client("https://h.example.com/api");
    c->setParameterEncoding(RVAFJSONParameterEncoding);
    c->setDefaultHeader("X-Extra", "1");
    c->registerHTTPOperationClass(
        RVAFHTTPOperationClass::of<RVAFJSONRequestOperation>("RVAFJSONRequestOperation"));
    int calls = 0;
    c->setReachabilityStatusChangeBlock([&](RVAFNetworkReachabilityStatus) { ++calls; });

    const Value archive = c->archive();
    EXPECT_EQ(archive["baseURL"], "https://h.example.com/api/");
    auto restored = RVAFHTTPClient::fromArchive(archive);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->baseURL(), c->baseURL());
    EXPECT_EQ(restored->parameterEncoding(), RVAFJSONParameterEncoding);
    EXPECT_EQ(restored->defaultValueForHeader("X-Extra"), "1");
    EXPECT_EQ(restored->registeredHTTPOperationClassNames(),
              c->registeredHTTPOperationClassNames());
    EXPECT_FALSE(RVAFHTTPClient::fromArchive(Value{{"baseURL", "not a url"}}));

    auto copy = c->copy();
    EXPECT_NE(copy.get(), c.get());
    EXPECT_EQ(copy->defaultHeaders(), c->defaultHeaders());
    EXPECT_NE(copy->operationQueue(), c->operationQueue());
    EXPECT_NE(c->description().find("baseURL: https://h.example.com/api/"), std::string::npos);
}

}  // namespace
}  // namespace rivlo

namespace rivlo {
namespace {

TEST_F(ClientTest, ReachabilityOfTheBaseHostIsMonitored) {
    platform->reachability().setHostStatus("service.example.com", NetworkStatus::Cellular);
    auto c = client("https://service.example.com");
    std::vector<RVAFNetworkReachabilityStatus> seen;
    std::vector<int> posted;
    c->setReachabilityStatusChangeBlock([&](RVAFNetworkReachabilityStatus s) {
        EXPECT_TRUE(RunLoop::isMainThread());
        seen.push_back(s);
    });
    const auto token = NotificationCenter::defaultCenter().addObserver(
        RVAFNetworkingReachabilityDidChangeNotification, nullptr, [&](const Notification& n) {
            posted.push_back(
                n.userInfo.value(RVAFNetworkingReachabilityNotificationStatusItem, -5));
        });
    platform->reachability().setHostStatus("service.example.com", NetworkStatus::None);
    ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen.back(), RVAFNetworkReachabilityStatusNotReachable);
    EXPECT_EQ(c->networkReachabilityStatus(), RVAFNetworkReachabilityStatusNotReachable);
    platform->reachability().setHostStatus("service.example.com", NetworkStatus::WiFi);
    ASSERT_TRUE(
        runUntil([&] { return seen.back() == RVAFNetworkReachabilityStatusReachableViaWiFi; }));
    c->stopMonitoringNetworkReachability();
    const size_t before = seen.size();
    platform->reachability().setHostStatus("service.example.com", NetworkStatus::Cellular);
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(seen.size(), before);
    NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back(), RVAFNetworkReachabilityStatusReachableViaWiFi);

    // A numeric host gets its first status at once; a refusing platform leaves it unknown.
    auto numeric = client(server.baseURL());
    ASSERT_TRUE(runUntil([&] {
        return numeric->networkReachabilityStatus() ==
               RVAFNetworkReachabilityStatusReachableViaWiFi;
    }));
    platform->reachability().setRefusing(true);
    auto refused = client("https://other.example.com");
    runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(refused->networkReachabilityStatus(), RVAFNetworkReachabilityStatusUnknown);
    EXPECT_EQ(RVAFNetworkReachabilityStatusForFlags(ReachabilityFlag::Reachable |
                                                    ReachabilityFlag::ConnectionRequired),
              RVAFNetworkReachabilityStatusNotReachable);
}

TEST_F(ClientTest, ExpiredBackgroundTaskCancelsTheUpload) {
    ScriptedResponse hold;
    hold.neverRespond = true;
    server.route("POST", "/upload", hold);
    auto c = client(server.baseURL());
    bool expired = false;
    int callbacks = 0;
    auto op = c->HTTPRequestOperationWithRequest(
        c->requestWithMethod("POST", "/upload", Value{{"a", 1}}),
        [&](const auto&, const Value&) { ++callbacks; },
        [&](const auto&, const Error&) { ++callbacks; });
    op->setShouldExecuteAsBackgroundTaskWithExpirationHandler([&] { expired = true; });
    EXPECT_EQ(platform->application().openBackgroundTaskCount(), 1u);
    c->enqueueHTTPRequestOperation(op);
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));
    platform->application().expireBackgroundTasks();
    ASSERT_TRUE(runUntil([&] { return op->isFinished(); }));
    EXPECT_TRUE(expired);
    EXPECT_TRUE(op->isCancelled());
    EXPECT_EQ(platform->application().openBackgroundTaskCount(), 0u);
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(callbacks, 0);
}

}  // namespace
}  // namespace rivlo
