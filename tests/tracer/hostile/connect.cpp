// Connects to the TCP port on 127.0.0.1 named on its standard input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <iostream>

int main() {
    int port = 0;
    std::cin >> port;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::cout << "cannot connect to port " << port << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::cout << "connected to port " << port << "\n";
    close(s);
}
