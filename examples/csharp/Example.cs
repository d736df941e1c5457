// A C# host through P/Invoke: keyurl.dll on Windows; on Linux under Mono,
// Example.exe.config maps keyurl.dll to libkeyurl.so.1.
//
//   mono Example.exe URL [DEVICE_PATH]
//
// Prints the return value, the path buffer and the message; exits 0 when the
// address was stored, 1 when not, 2 on wrong usage.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

// docs-begin: csharp
static class KeyUrl
{
    // stdcall is the DLL's convention on x86; x64 and Linux have only one.
    [DllImport("keyurl.dll", CallingConvention = CallingConvention.StdCall,
               CharSet = CharSet.Ansi, ExactSpelling = true)]
    public static extern int SetWebAddr(string url, StringBuilder devicePath, byte[] message);

    // devicePath: "" to let the library find the key; the path it found
    // comes back in the StringBuilder.
    public static int Store(string url, StringBuilder devicePath, out string message)
    {
        var bytes = new byte[42];
        int returned = SetWebAddr(url, devicePath, bytes);
        // The message is GBK whatever the system code page is, so it is taken
        // as bytes. (.NET Core/5+: first
        // Encoding.RegisterProvider(CodePagesEncodingProvider.Instance).)
        int length = Array.IndexOf(bytes, (byte)0);
        message = Encoding.GetEncoding(936).GetString(bytes, 0, length < 0 ? bytes.Length : length);
        return returned;
    }
}
// docs-end: csharp

static class Example
{
    static int Main(string[] args)
    {
        if (args.Length < 1 || args.Length > 2)
        {
            Console.Error.WriteLine("usage: Example.exe URL [DEVICE_PATH]");
            return 2;
        }
        string given = args.Length == 2 ? args[1] : "";
        if (given.Length >= 260)
        {
            Console.Error.WriteLine("device path too long");
            return 2;
        }
        // docs-begin: csharp-call
        var path = new StringBuilder(given, 260);   // a device path fits MAX_PATH
        string message;
        int returned = KeyUrl.Store(args[0], path, out message);
        // docs-end: csharp-call
        var output = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false));
        output.NewLine = "\n";
        output.WriteLine("SetWebAddr returned " + returned);
        output.WriteLine("device path: " + path);
        output.WriteLine("message: " + message);
        output.Flush();
        return returned == 1 ? 0 : 1;
    }
}
