// KeyUrl: SetWebAddr for C# hosts, through P/Invoke. keyurl.dll on Windows;
// on Linux under Mono, Example.exe.config maps keyurl.dll to libkeyurl.so.1.
//
// The key keeps a web address as bytes, and keyurl's commands store text in
// code page 936 (GBK): Store does the same whatever the system's code page
// is, and refuses text that code page 936 cannot hold. Build it into your
// program as it is: csc (or mcs) KeyUrl.cs YourProgram.cs.
using System;
using System.Runtime.InteropServices;
using System.Text;

// docs-begin: csharp
/// <summary>What one SetWebAddr call answered.</summary>
public sealed class KeyUrlResult
{
    public KeyUrlResult(int returned, string message)
    {
        Returned = returned;
        Message = message;
    }

    /// <summary>SetWebAddr's return value: 1 when the whole record is in the key, else 0.</summary>
    public int Returned { get; private set; }

    public bool Stored { get { return Returned == 1; } }

    /// <summary>One of the key's three messages, decoded from code page 936.</summary>
    public string Message { get; private set; }
}

public static class KeyUrl
{
    // stdcall is the DLL's convention on x86; x64 and Linux have only one.
    // Byte arrays, not strings: the marshaller would convert a string with
    // the system's code page (a Western Windows turns 例 into "?").
    [DllImport("keyurl.dll", CallingConvention = CallingConvention.StdCall, ExactSpelling = true)]
    private static extern int SetWebAddr(byte[] url, byte[] devicePath, byte[] message);

    private const int PathBufferSize = 260;    // a device interface path fits MAX_PATH
    private const int MessageBufferSize = 42;  // the longest message with its NUL

    private static readonly Encoding Cp936 = CodePage936();

    private static Encoding CodePage936()
    {
#if NETCOREAPP
        // .NET Core and .NET 5+ have code page 936 only from this provider;
        // .NET Framework and Mono have it built in.
        Encoding.RegisterProvider(CodePagesEncodingProvider.Instance);
#endif
        return Encoding.GetEncoding(936);
    }

    /// <summary>The bytes the key keeps for text: code page 936, no NUL
    /// added. Throws ArgumentException for a character that code page 936
    /// lacks (encoders put "?" or a look-alike in its place; a round trip
    /// shows it).</summary>
    public static byte[] ToCodePage936(string text)
    {
        if (text == null) throw new ArgumentNullException("text");
        for (int i = 0; i < text.Length; i++)
        {
            int n = char.IsSurrogatePair(text, i) ? 2 : 1;
            string character = text.Substring(i, n);
            int code = n == 2 ? char.ConvertToUtf32(text, i) : text[i];
            if (code == 0)   // the library reads up to the first NUL
                throw new ArgumentException(string.Format("a NUL at position {0}", i));
            if (Cp936.GetString(Cp936.GetBytes(character)) != character)
                throw new ArgumentException(string.Format(
                    "U+{0:X4} at position {1} has no code page 936 form", code, i));
            i += n - 1;
        }
        return Cp936.GetBytes(text);
    }

    /// <summary>Stores url in the key. devicePath: "" to let the library
    /// find the key; it then holds the path the library used, to pass again
    /// on later calls. Throws ArgumentException, before the key is touched,
    /// for text with no code page 936 form or a path that does not fit.</summary>
    public static KeyUrlResult Store(string url, ref string devicePath)
    {
        byte[] text = ToCodePage936(url);
        byte[] urlBytes = new byte[text.Length + 1];   // NUL-terminated
        Array.Copy(text, urlBytes, text.Length);

        // Device paths are ASCII, which code page 936 keeps as it is.
        byte[] given = ToCodePage936(devicePath ?? "");
        if (given.Length >= PathBufferSize)
            throw new ArgumentException("the device path does not fit 260 bytes");
        byte[] path = new byte[PathBufferSize];
        Array.Copy(given, path, given.Length);

        byte[] message = new byte[MessageBufferSize];
        int returned = SetWebAddr(urlBytes, path, message);
        devicePath = Cp936.GetString(path, 0, TextLength(path));
        return new KeyUrlResult(returned, Cp936.GetString(message, 0, TextLength(message)));
    }

    private static int TextLength(byte[] buffer)
    {
        int length = Array.IndexOf(buffer, (byte)0);
        return length < 0 ? buffer.Length : length;
    }
}
// docs-end: csharp
