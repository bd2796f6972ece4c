/* A virtual CAC smart card for tests: libcacard emulates the card from a certificate and its
 * key in an NSS database, and this program inserts it into vsmartcard's virtual reader
 * (vpcd, a pcscd driver) over its socket, so the card is read through the real stack:
 * pcscd, PC/SC and a PKCS#11 module such as OpenSC's. The card's PIN is the database's
 * password.
 *
 *   velloran-virtual-cac NSSDB PORT NICKNAME
 *
 * vpcd's socket protocol: each message is a 16-bit big-endian length and its bytes; a
 * one-byte message is a control (0 power off, 1 power on, 2 reset, 4 ATR), any other an
 * APDU answered by the card's response. Runs until vpcd closes the connection. */
#include <arpa/inet.h>
#include <errno.h>
#include <libcacard.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { MaxMessage = 65536, ConnectAttempts = 100 };

static int ReadAll(int fd, unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return -1;
        }
        done += (size_t)got;
    }
    return 0;
}

static int WriteAll(int fd, const unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t put = write(fd, buffer + done, size - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return -1;
        }
        done += (size_t)put;
    }
    return 0;
}

/* One write per message: split ones meet Nagle's delay on every exchange. */
static int Send(int fd, const unsigned char* data, size_t size) {
    static unsigned char message[2 + 65536];
    message[0] = (unsigned char)(size >> 8);
    message[1] = (unsigned char)(size & 0xFF);
    memcpy(message + 2, data, size);
    return WriteAll(fd, message, size + 2);
}

/* vpcd listens once pcscd has loaded it; the card may start first. */
static int ConnectToReader(int port) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < ConnectAttempts; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            return -1;
        }
        if (connect(fd, (struct sockaddr*)&address, sizeof address) == 0) {
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        close(fd);
        usleep(100 * 1000);
    }
    return -1;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s NSSDB PORT NICKNAME\n", argv[0]);
        return 2;
    }
    const char* readerName = "Velloran Virtual Reader";
    char options[4096];
    snprintf(options, sizeof options, "db=\"%s\" use_hw=no soft=(NSS Certificate DB,%s,CAC,,%s)",
             argv[1], readerName, argv[3]);
    VCardEmulOptions* parsed = vcard_emul_options(options);
    if (parsed == NULL || vcard_emul_init(parsed) != VCARD_EMUL_OK) {
        fprintf(stderr, "the card emulator cannot start over %s\n", argv[1]);
        return 1;
    }
    VReader* reader = vreader_get_reader_by_name(readerName);
    if (reader == NULL || vreader_card_is_present(reader) != VREADER_OK) {
        fprintf(stderr, "the emulator made no card from \"%s\"\n", argv[3]);
        return 1;
    }
    int fd = ConnectToReader(atoi(argv[2]));
    if (fd < 0) {
        fprintf(stderr, "vpcd does not listen on port %s\n", argv[2]);
        return 1;
    }
    unsigned char atr[64];
    int atrLength = sizeof atr;
    vreader_power_on(reader, atr, &atrLength);
    int powered = 1;
    static unsigned char request[MaxMessage];
    static unsigned char response[MaxMessage];
    unsigned char length[2];
    while (ReadAll(fd, length, 2) == 0) {
        size_t size = ((size_t)length[0] << 8) | length[1];
        if (ReadAll(fd, request, size) != 0) {
            break;
        }
        int answer = sizeof response;
        if (size == 1) {
            /* vpcd asks for the ATR to see whether a card is present, also between an
             * APDU and its GET RESPONSE: answer it from the last power-on, which would
             * otherwise reset the card and lose the pending response. */
            switch (request[0]) {
                case 0:
                    vreader_power_off(reader);
                    powered = 0;
                    continue;
                case 1:
                    if (!powered) {
                        atrLength = sizeof atr;
                        vreader_power_on(reader, atr, &atrLength);
                        powered = 1;
                    }
                    continue;
                case 2:
                    vreader_power_off(reader);
                    atrLength = sizeof atr;
                    vreader_power_on(reader, atr, &atrLength);
                    powered = 1;
                    continue;
                case 4:
                    memcpy(response, atr, (size_t)atrLength);
                    answer = atrLength;
                    break;
                default:
                    continue;
            }
        } else if (vreader_xfr_bytes(reader, request, (int)size, response, &answer) != VREADER_OK) {
            answer = 2;
            response[0] = 0x6F; /* no precise diagnosis */
            response[1] = 0x00;
        }
        if (Send(fd, response, (size_t)answer) != 0) {
            break;
        }
    }
    close(fd);
    vreader_free(reader);
    return 0;
}
