/* The right export name with the wrong calling convention: the caller, not
   the function, would remove the arguments. */
__declspec(dllexport) int SetWebAddr(const char* url, char* device_path, char* message) {
  return url != 0 && device_path != 0 && message != 0;
}
