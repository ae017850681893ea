/*
 * Implements the owning ODBC handle: a move hands over the handle and its connected flag and
 * leaves the source empty, and Reset, which the destructor and Allocate also run, disconnects a
 * marked connection before freeing it.
 */
#include "audit/odbc_handle.h"

#include <sql.h>
#include <sqlext.h>

#include <utility>

namespace audit {

OdbcHandle::OdbcHandle(OdbcHandle&& other) noexcept
    : type_(other.type_),
      handle_(std::exchange(other.handle_, nullptr)),
      connected_(std::exchange(other.connected_, false)) {}

OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
  if (this != &other) {
    // Frees this object's own handle first, or it would be lost when the other's is taken.
    Reset();
    type_ = other.type_;
    handle_ = std::exchange(other.handle_, nullptr);
    connected_ = std::exchange(other.connected_, false);
  }
  return *this;
}

int OdbcHandle::Allocate(short type, void* parent) {
  Reset();
  SQLHANDLE handle = SQL_NULL_HANDLE;
  SQLRETURN rc = SQLAllocHandle(type, parent != nullptr ? parent : SQL_NULL_HANDLE, &handle);
  if (!SQL_SUCCEEDED(rc) || handle == SQL_NULL_HANDLE) return -1;
  type_ = type;
  handle_ = handle;
  return 0;
}

void OdbcHandle::Reset() {
  if (handle_ == nullptr) return;
  if (connected_) SQLDisconnect(handle_);
  SQLFreeHandle(type_, handle_);
  handle_ = nullptr;
  connected_ = false;
}

}  // namespace audit
