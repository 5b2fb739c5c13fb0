// How this machine names itself to the web API: a machine code that the
// start-up may set, else the machine's own address (hardware, or derived from
// the machine id). Process-wide; read from any thread.
#pragma once

#include <string>

class MachineCode {
public:
    // The set code when there is one; else the machine's address as six
    // lower-case hexadecimal pairs joined by ":". A machine offering neither
    // gets an address drawn at random once per process (locally administered),
    // so machines without identity never share one code. The argument is not
    // used.
    static std::string GetMachineCode(const std::string& unused = std::string());
    static void SetMachineCode(const std::string& code);
    static std::string GetHostName();
    static void SetHostName(const std::string& name);

private:
    static std::string m_strMachineCode;
    static std::string m_strHostName;
};
