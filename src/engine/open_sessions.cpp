/*
 * Forwards the calls of ModuleInstance::Host and IdleMemory::Engine to the PDFium runtime, the
 * module, the PNG writer and the sessions map. The map is held by reference, so it must outlive
 * this adapter.
 */
#include "engine/open_sessions.hpp"

#include <malloc.h>

#include "pdfium/module.hpp"
#include "session/pdfium_runtime.hpp"
#include "session/png_writer.hpp"
#include "session/session.hpp"

namespace kivo {

std::vector<std::string> OpenSessions::documents() const {
    std::vector<std::string> ids;
    for (const auto& [id, session] : sessions_) ids.push_back(id);
    return ids;
}

bool OpenSessions::restart() { return PdfiumRuntime::restart(); }

bool OpenSessions::usable() const { return pdfium::module::usable(); }

// `at` throws std::out_of_range for a document not in the map.
void OpenSessions::reopen(const std::string& document) { sessions_.at(document)->reopenInFreshEngine(); }

void OpenSessions::teardown(const std::string& document) noexcept {
    // A document not in the map is passed over, as teardown promises.
    if (const auto found = sessions_.find(document); found != sessions_.end())
        found->second->teardownDocument();
}

std::uint64_t OpenSessions::memorySize() const { return pdfium::module::memorySize(); }

bool OpenSessions::mayRenew() const { return pdfium::module::usable() && !PdfiumRuntime::commandWaiting(); }

void OpenSessions::releaseResidentBytes(const std::string& document) {
    sessions_.at(document)->releaseResidentBytes();
}

void OpenSessions::dropSpareBlocks() { PngWriter::dropSpareBlocks(); }

// With a pad of 0, glibc keeps no free memory at the top of its heap.
void OpenSessions::returnFreedMemory() { ::malloc_trim(0); }

}  // namespace kivo
