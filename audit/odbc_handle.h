// An owned ODBC handle (environment, connection or statement) that frees
// itself, disconnecting a connection first. Kept free of the ODBC headers so
// that users of the audit log do not see them.
#ifndef ZUBRINOX_AUDIT_ODBC_HANDLE_H_
#define ZUBRINOX_AUDIT_ODBC_HANDLE_H_

namespace audit {

class OdbcHandle {
 public:
  OdbcHandle() = default;
  ~OdbcHandle() { Reset(); }
  OdbcHandle(OdbcHandle&& other) noexcept;
  OdbcHandle& operator=(OdbcHandle&& other) noexcept;
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;

  // Frees any handle held, then allocates one of the ODBC handle type `type`
  // (SQL_HANDLE_ENV, _DBC or _STMT) under parent (null for an environment).
  // Returns 0, or -1 when the driver manager refused (nothing is then held).
  int Allocate(short type, void* parent);

  // Notes that the connection handle held is connected, so that it is
  // disconnected before it is freed.
  void MarkConnected() { connected_ = true; }

  // Disconnects (when connected) and frees the handle held, if any.
  void Reset();

  void* get() const { return handle_; }
  bool IsValid() const { return handle_ != nullptr; }

 private:
  short type_ = 0;
  void* handle_ = nullptr;
  bool connected_ = false;
};

}  // namespace audit

#endif  // ZUBRINOX_AUDIT_ODBC_HANDLE_H_
