#include "net/HTTPServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "support/Loopback.h"
#include "support/ScriptedIO.h"

namespace ormelin {
namespace {

using test::TLoopbackClient;
using test::TScriptedIO;
using test::TScriptedLog;
using test::TwoPieceSplits;

std::unique_ptr<THTTPRequestInfo> Parse(std::vector<std::string> pieces,
                                        THTTPRequestSettings settings = {}) {
  TTCPConnection connection(std::make_unique<TScriptedIO>(std::move(pieces)));
  return ReadRequest(connection, settings);
}

std::unique_ptr<THTTPRequestInfo> Parse(const std::string& text) {
  return Parse(std::vector<std::string>{text});
}

TEST(ReadRequest, RequestLines) {
  struct TCase {
    std::string line, method;
    int kind;
    std::string version, path;
  };
  const std::vector<TCase> cases = {
      {"GET /index.html HTTP/1.1", "GET", hcGET, "HTTP/1.1", "/index.html"},
      {"get /index.html HTTP/1.0", "GET", hcGET, "HTTP/1.0", "/index.html"},
      {"GET /", "GET", hcGET, "/", ""},
      {"head / HTTP/1.1", "HEAD", hcHEAD, "HTTP/1.1", "/"},
      {"Post /opcije HTTP/1.1", "POST", hcPOST, "HTTP/1.1", "/opcije"},
      {"DELETE /x HTTP/1.1", "DELETE", hcDELETE, "HTTP/1.1", "/x"},
      {"OPTIONS * HTTP/1.1", "OPTIONS", hcOPTIONS, "HTTP/1.1", "*"},
      {"BREW /pot HTTP/1.1", "BREW", hcUnknown, "HTTP/1.1", "/pot"},
      {"GET /a b.html HTTP/1.1", "GET", hcGET, "HTTP/1.1", "/a b.html"},
  };
  for (const TCase& c : cases) {
    auto request = Parse(c.line + "\r\n\r\n");
    EXPECT_EQ(request->RequestLine, c.line);
    EXPECT_EQ(request->Method, c.method) << c.line;
    EXPECT_EQ(request->MethodKind, c.kind) << c.line;
    EXPECT_EQ(request->Version, c.version) << c.line;
    EXPECT_EQ(request->RequestPath, c.path) << c.line;
  }
  EXPECT_THROW(Parse("GET\r\n\r\n"), EHTTPErrorParsingCommand);
  EXPECT_THROW(Parse("\r\n"), EHTTPErrorParsingCommand);
}

TEST(ReadRequest, AWholeRequestAtEverySplit) {
  const std::string text =
      "POST /opcije?port=2&akcija=Postavi HTTP/1.1\r\n"
      "Host: localhost:1975\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Referer: http://localhost:1975/postavke.html\r\n"
      "Origin: http://localhost:1975\r\n"
      "X-Folded: one\r\n"
      " two\n"
      "..dotted: yes\r\n"
      "Authorization: Basic dXNlcjpwYXNzOndvcmQ=\r\n"
      "Cookie: a=1; b=2\r\n"
      "Content-Length: 19\r\n"
      "\r\n"
      "port=1&rootpath=D%3A";
  for (const auto& pieces : TwoPieceSplits(text)) {
    auto r = Parse(pieces);
    const std::string at = "cut at " + std::to_string(pieces[0].size());
    EXPECT_EQ(r->Host, "localhost:1975") << at;
    EXPECT_EQ(r->Referer, "http://localhost:1975/postavke.html") << at;
    EXPECT_EQ(r->Origin, "http://localhost:1975") << at;
    EXPECT_EQ(r->Headers.Values("X-Folded"), "one two") << at;
    EXPECT_EQ(r->Headers.Values(".dotted"), "yes") << at;  // one dot taken off
    EXPECT_EQ(r->ContentLength, 19) << at;
    EXPECT_EQ(r->BodyText, "port=1&rootpath=D%3") << at;
    EXPECT_EQ(r->QueryText, "port=2&akcija=Postavi") << at;
    EXPECT_EQ(r->ParamText, "port=1&rootpath=D%3&port=2&akcija=Postavi") << at;
    EXPECT_EQ(r->Parameters.Entries(),
              (std::vector<std::string>{"port=1", "rootpath=D\x03", "port=2", "akcija=Postavi"}))
        << at;
    EXPECT_EQ(r->Parameters.Value("PORT"), "1") << at;
    EXPECT_EQ(r->RequestPath, "/opcije") << at;
    EXPECT_TRUE(r->HasAuth) << at;
    EXPECT_EQ(r->AuthUser, "user") << at;
    EXPECT_EQ(r->AuthPassword, "pass:word") << at;
    EXPECT_EQ(r->Cookies, (std::vector<std::string>{"a=1", "b=2"})) << at;
    EXPECT_EQ(r->RemoteAddress, "127.0.0.1") << at;
  }
}

TEST(ReadRequest, FormBodiesAreDecodedOnlyForTheExactContentType) {
  auto request = Parse(
      "GET /opcije?port=2 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded; "
      "charset=UTF-8\r\n"
      "Content-Length: 6\r\n\r\nport=1");
  EXPECT_EQ(request->Parameters.Entries(), std::vector<std::string>{"port=2"});
  EXPECT_EQ(request->ParamText, "port=1&port=2");
}

TEST(ReadRequest, HeaderLineCount) {
  auto block = [](int lines) {
    std::string text = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < lines; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
    return text + "\r\n";
  };
  EXPECT_EQ(Parse(block(1025))->Headers.Count(), 1025u);
  try {
    Parse(block(1026));
    ADD_FAILURE() << "1026 header lines were accepted";
  } catch (const EMaxCaptureLineExceeded& error) {
    EXPECT_EQ(std::string(error.what()), "Maximum number of line allowed exceeded");
  }
}

TEST(ReadRequest, RefusedRequests) {
  try {
    Parse("GET / HTTP/1.1\r\nAuthorization: Digest abc\r\n\r\n");
    ADD_FAILURE() << "a Digest authorization was accepted";
  } catch (const EHTTPUnsupportedAuthorisationScheme& error) {
    EXPECT_EQ(std::string(error.what()), "Unsupported authorization scheme.");
  }
  THTTPRequestSettings small;
  small.MaximumBodySize = 10;
  EXPECT_NO_THROW(Parse({"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789"}, small));
  EXPECT_THROW(Parse({"POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n01234567890"}, small),
               EHTTPRequestTooLarge);
  // Without a length a POST body runs to the peer's close, within the limit.
  EXPECT_EQ(Parse({"POST / HTTP/1.1\r\n\r\n01234", "56789"}, small)->BodyText, "0123456789");
  EXPECT_THROW(Parse({"POST / HTTP/1.1\r\n\r\n01234", "567890"}, small), EHTTPRequestTooLarge);
  // A GET without a length has no body; a bad length counts as none.
  for (const char* length : {"x", "$10", "", "2147483648", "1 0"}) {
    EXPECT_EQ(Parse(std::string("GET / HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\nrest")
                  ->ContentLength,
              -1)
        << length;
  }
  EXPECT_EQ(Parse("GET / HTTP/1.1\r\nContent-Length:  4 \r\n\r\nrest")->BodyText, "rest");
  EXPECT_THROW(Parse("GET / HTTP/1.1\r\nX: " + std::string(16385, 'a') + "\r\n\r\n"),
               EReadLnMaxLineLengthExceeded);
}

TEST(THTTPResponseInfo, StatusAndHeaderOnce) {
  TScriptedLog log;
  TTCPConnection connection(std::make_unique<TScriptedIO>(std::vector<std::string>{}, &log));
  THTTPResponseInfo response(connection);
  response.SetStatus(599);
  EXPECT_EQ(response.ReasonPhrase(), "Unknown Response Code");
  response.CloseAfterResponse = false;
  response.SetStatus(404);
  EXPECT_TRUE(response.CloseAfterResponse);
  response.SetStatus(413);
  response.SendHeader();
  EXPECT_EQ(
      log.Sent,
      "HTTP/1.1 413 Request Entity To Long\r\nConnection: close\r\nContent-Type: text/html\r\n"
      "Server: OrmelinS/1.1\r\n\r\n");
  EXPECT_EQ(log.SendSizes.size(), 1u);  // the whole block in one write
  try {
    response.SendHeader();
    ADD_FAILURE() << "the header went out twice";
  } catch (const EHTTPHeaderAlreadyWritten& error) {
    EXPECT_EQ(std::string(error.what()), "Header has already been written.");
  }
}

// A ten-byte body stream that reports its release.
class TTrackedStream : public TMemoryStream {
 public:
  explicit TTrackedStream(std::atomic<int>& released)
      : TMemoryStream("0123456789"), released_(released) {}
  ~TTrackedStream() override { ++released_; }

 private:
  std::atomic<int>& released_;
};

// A live console-like server: the handler acts on the request path.
class TWebServer {
 public:
  TWebServer() {
    server.SetDefaultPort(0);
    server.OnCommandGet = [this](TContext&, THTTPRequestInfo& request,
                                 THTTPResponseInfo& response) {
      ++calls;
      {
        std::lock_guard<std::mutex> lock(mutex);
        lastPath = request.RequestPath;
      }
      const std::string& path = request.RequestPath;
      if (path == "/index.html")
        response.ReplyText = "<p>" + request.Parameters.Value("akcija") + "</p>";
      if (path == "/redirect") response.RedirectTo("/index.html");
      if (path == "/throw") throw Exception("X");
      if (path == "/throw-empty") throw Exception("");
      if (path == "/stream") response.ReplyStream = std::make_unique<TTrackedStream>(released);
      if (path == "/stream-throw") {
        response.ReplyStream = std::make_unique<TTrackedStream>(released);
        throw Exception("broken");
      }
    };
    server.SetActive(true);
  }
  std::string Exchange(const std::string& request) {
    TLoopbackClient client(server.Bindings().at(0).Port);
    client.SendWhileOpen(request);
    return client.ReadUntilClose();
  }

  std::string LastPath() {
    std::lock_guard<std::mutex> lock(mutex);
    return lastPath;
  }

  THTTPServer server;
  std::atomic<int> calls{0};
  std::atomic<int> released{0};
  std::mutex mutex;
  std::string lastPath;
};

const std::string kHead = "Connection: close\r\nContent-Type: text/html\r\n";

TEST(THTTPServer, WireForms) {
  TWebServer web;
  struct TCase {
    std::string request, response;
  };
  const std::vector<TCase> cases = {
      {"GET /index.html?akcija=Pokreni HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + kHead +
           "Content-Length: 14\r\nServer: OrmelinS/1.1\r\n\r\n<p>Pokreni</p>"},
      {"HEAD /index.html HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + kHead + "Content-Length: 7\r\nServer: OrmelinS/1.1\r\n\r\n<p></p>"},
      {"GET /index.html HTTP/1.1\r\nConnection: Keep-alive\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + kHead + "Content-Length: 7\r\nServer: OrmelinS/1.1\r\n\r\n<p></p>"},
      {"GET /redirect HTTP/1.1\r\n\r\n",
       "HTTP/1.1 302 Moved Temporarily\r\n" + kHead +
           "Server: OrmelinS/1.1\r\nLocation: /index.html\r\n\r\n"},
      {"GET /nothing HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + kHead + "Server: OrmelinS/1.1\r\n\r\n"},
      {"DELETE /x HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + kHead + "Server: OrmelinS/1.1\r\n\r\n"},
      {"GET /throw HTTP/1.1\r\n\r\n", "HTTP/1.1 500 Internal Server Error\r\n" + kHead +
                                          "Content-Length: 1\r\nServer: OrmelinS/1.1\r\n\r\nX"},
      {"GET /throw-empty HTTP/1.1\r\n\r\n",
       "HTTP/1.1 500 Internal Server Error\r\n" + kHead + "Server: OrmelinS/1.1\r\n\r\n"},
      {"GET /stream HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + kHead +
           "Content-Length: 10\r\nServer: OrmelinS/1.1\r\n\r\n0123456789"},
      {"GET /stream-throw HTTP/1.1\r\n\r\n",
       "HTTP/1.1 500 Internal Server Error\r\n" + kHead +
           "Content-Length: 6\r\nServer: OrmelinS/1.1\r\n\r\nbroken"},
      // Requests that cannot be read close without a response.
      {"GET\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nAuthorization: Negotiate x\r\n\r\n", ""},
      {"POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(web.Exchange(c.request), c.response) << c.request;
  EXPECT_EQ(web.released.load(), 2);
  EXPECT_EQ(web.calls.load(), 9);  // DELETE reached no handler
}

TEST(THTTPServer, HeaderBlockLimitOnTheWire) {
  TWebServer web;
  auto block = [](int lines) {
    std::string text = "GET /index.html HTTP/1.1\r\n";
    for (int i = 0; i < lines; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
    return text + "\r\n";
  };
  EXPECT_EQ(web.Exchange(block(1025)).substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(web.Exchange(block(1026)), "");
}

TEST(THTTPServer, PathsAndServerSoftware) {
  TWebServer web;
  web.server.SetActive(false);
  web.server.ServerSoftware = "Test/2";
  web.server.SetActive(true);
  EXPECT_NE(web.Exchange("GET \\index.html HTTP/1.1\r\n\r\n").find("\r\nServer: Test/2\r\n"),
            std::string::npos);
  EXPECT_EQ(web.LastPath(), "/index.html");
  web.Exchange("GET http://localhost:1975/a%20b.html HTTP/1.1\r\n\r\n");
  EXPECT_EQ(web.LastPath(), "/a b.html");
}

TEST(THTTPServer, BodyWithoutLengthRunsToTheClose) {
  TWebServer web;
  std::string body;
  web.server.SetActive(false);  // handlers are set while the server is inactive
  web.server.OnCommandGet = [&](TContext&, THTTPRequestInfo& request, THTTPResponseInfo& response) {
    std::lock_guard<std::mutex> lock(web.mutex);
    body = request.BodyText;
    response.ReplyText = "ok";
  };
  web.server.SetActive(true);
  TLoopbackClient client(web.server.Bindings().at(0).Port);
  client.Send("POST /opcije HTTP/1.1\r\n\r\nport=1");
  client.ShutdownWrite();
  EXPECT_EQ(client.ReadUntilClose(),
            "HTTP/1.1 200 OK\r\n" + kHead + "Content-Length: 2\r\nServer: OrmelinS/1.1\r\n\r\nok");
  {
    std::lock_guard<std::mutex> lock(web.mutex);
    EXPECT_EQ(body, "port=1");
  }

  TLoopbackClient flood(web.server.Bindings().at(0).Port);
  flood.Send("POST /opcije HTTP/1.1\r\n\r\n");
  const std::string chunk(65536, 'a');
  try {
    for (int i = 0; i < 17; ++i) flood.Send(chunk);
    flood.Send("a");
    flood.ShutdownWrite();
  } catch (const std::runtime_error&) {
    // the server may already have closed
  }
  EXPECT_EQ(flood.ReadUntilClose(), "");
}

TEST(THTTPServer, SessionStateIsFixedWhileActive) {
  THTTPServer server;
  EXPECT_EQ(server.DefaultPort(), 80);
  server.SetDefaultPort(0);
  server.SetSessionState(true);
  server.SetActive(true);
  EXPECT_FALSE(server.SessionState());  // SessionTimeOut 0 turns sessions off
  try {
    server.SetSessionState(true);
    ADD_FAILURE() << "session state changed while active";
  } catch (const EHTTPServerError& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot change session state when the server is active.");
  }
}

}  // namespace
}  // namespace ormelin
