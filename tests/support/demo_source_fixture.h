#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/test_support.h"

namespace curatrix::test {

// The demo content copied into the test folder ("source") and served from "/demo" on a
// loopback server, for tests that run the curatrix program with its folders redirected below
// the test folder (RunCuratrix). A test writes its own "configuration.xml".
class DemoSourceFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy(CURATRIX_DEMO_SOURCE, source_,
                              std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(dir_ / "tmp");
        std::filesystem::create_directories(dir_ / "program");
        AddRoutes();
        server_.server().set_mount_point("/demo", source_.string());
        // The program keeps its connection open for the next download; the server must not
        // wait long for it when the test ends.
        server_.server().set_keep_alive_timeout(1);
        server_.Start();
    }

    // Removes the catalogue's checksums, for tests that replace packages or give their own.
    void DropChecksums() const {
        const std::filesystem::path catalogue = source_ / "gallery_categories.xml";
        WriteFile(catalogue, std::regex_replace(ReadFile(catalogue),
                                                std::regex(" sha256=\"[0-9A-Fa-f]*\""), ""));
    }

    // A test's own answers, added before the server starts.
    virtual void AddRoutes() {}

    ProcessResult Run(std::vector<std::string> args) const {
        return RunCuratrix(dir_.path(), std::move(args));
    }

    TempDir dir_;
    std::filesystem::path source_ = dir_ / "source";
    NoProxyEnvironment no_proxy_;
    HttpTestServer server_;
};

}  // namespace curatrix::test
