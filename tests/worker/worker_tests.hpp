#pragma once

// What the worker's scenario tests share: a worker in either mode with a document open, the outside
// readers of its files, hand-made PDFs, and the names they use unqualified.

#include <filesystem>

#include "command_requests.hpp"
#include "document_worker.hpp"
#include "outside_readers.hpp"
#include "test_pdfs.hpp"

namespace kivo {

namespace fs = std::filesystem;
using testing::DocumentWorker;
using testing::makeRequest;
using testing::outcome;
using testing::request;
using testing::saveCopyRequest;
using testing::SocketConnection;
using testing::WorkerMode;
using testing::WorkerProcess;

}  // namespace kivo
