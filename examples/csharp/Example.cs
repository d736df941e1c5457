// A C# host: KeyUrl.Store (KeyUrl.cs) from the command line. keyurl.dll on
// Windows; on Linux under Mono, Example.exe.config maps keyurl.dll to
// libkeyurl.so.1.
//
//   mono Example.exe URL [DEVICE_PATH]
//
// Prints the return value, the path buffer and the message; exits 0 when the
// address was stored, 1 when not, 2 on wrong usage or a URL with a character
// that code page 936 lacks (refused before the key is touched).
using System;
using System.IO;
using System.Text;

static class Example
{
    static int Main(string[] args)
    {
        if (args.Length < 1 || args.Length > 2)
        {
            Console.Error.WriteLine("usage: Example.exe URL [DEVICE_PATH]");
            return 2;
        }
        // docs-begin: csharp-call
        string path = args.Length == 2 ? args[1] : "";   // "": the library finds the key
        KeyUrlResult result;
        try
        {
            result = KeyUrl.Store(args[0], ref path);
        }
        catch (ArgumentException e)
        {
            Console.Error.WriteLine("not stored: " + e.Message);
            return 2;
        }
        // docs-end: csharp-call
        var output = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false));
        output.NewLine = "\n";
        output.WriteLine("SetWebAddr returned " + result.Returned);
        output.WriteLine("device path: " + path);
        output.WriteLine("message: " + result.Message);
        output.Flush();
        return result.Stored ? 0 : 1;
    }
}
