/*
 * xhc410-client: a small client of the xhc410 driver, see xhc410(4).
 *
 * It opens the device node ./xhc410, finds the TZ4410 and TZ4420 host
 * controllers, opens the first one found (TZ4410s first), reads the
 * product ID of its serial ROM and the first 64 bytes of the flash,
 * and prints the ID as 0x%08X on one line and the bytes as hexadecimal
 * pairs, 16 to a line. On any failure it prints one line on standard
 * error, nothing on standard output, and exits 1.
 *
 * Build:  cc -o xhc410-client xhc410-client.c
 * Run it in the directory that holds the node ./xhc410.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#define NODE "./xhc410"
#define VENDOR_ID 0x1C3A
#define TZ4410_DEVICE_ID 0x0014
#define TZ4420_DEVICE_ID 0x0015
#define READ_LENGTH 64
#define POLL_INTERVAL_MS 100
#define MAX_POLLS 600

/* The envelope of every request. Packed: 20 bytes with 32-bit
 * pointers, 28 with 64-bit ones (OutBuffer unaligned at offset 12). */
struct xhc_packet {
    void *InBuffer;
    uint32_t InSize;
    void *OutBuffer;
    uint32_t OutSize;
    uint32_t BytesReturned;
} __attribute__((packed));

_Static_assert(offsetof(struct xhc_packet, OutBuffer)
                   == sizeof(void *) + 4,
               "envelope fields follow each other without gaps");
_Static_assert(sizeof(struct xhc_packet) == 2 * sizeof(void *) + 12,
               "envelope is 20 or 28 bytes");

/* Request numbers. The code adds both direction bits, the envelope's
 * size and the type 0xD0: 0xC014D0nn on a 32-bit build, 0xC01CD0nn on
 * a 64-bit one. */
enum request {
    FIND_DEVICE = 0x10,
    OPEN_DEVICE = 0x11,
    CLOSE_DEVICE = 0x12,
    READ_SROM = 0x20,
    READ_STATUS = 0x21,
    READ_DATA = 0x22,
    GET_SROM_ID = 0x32,
    EXTROM_ENABLE = 0x34,
    EXTROM_DISABLE = 0x35
};

static unsigned long request_code(enum request n)
{
    return 0xC0000000ul
           | (unsigned long)sizeof(struct xhc_packet) << 16
           | 0xD0ul << 8 | n;
}

/* FIND_DEVICE: a 12-byte header, then room for MaxCount entries. */
struct find_entry {
    uint32_t DevAddr; /* PCI address word in the low 16 bits */
    uint16_t VendorID;
    uint16_t DeviceID;
    uint8_t RevisionID;
    uint8_t fill[3];
};

struct find_buffer {
    uint16_t VendorID;
    uint16_t DeviceID;
    uint32_t MaxCount;
    uint32_t FoundCount;
    struct find_entry Entry[];
};

_Static_assert(sizeof(struct find_entry) == 12, "entry is 12 bytes");
_Static_assert(offsetof(struct find_buffer, Entry) == 12,
               "entries start at offset 12");

/* The serial ROM record: declared as 24 bytes, sent as 23. */
struct srom_record {
    uint32_t DevAddr;
    uint32_t Offset;
    uint32_t Length;
    uint32_t Attribute; /* answer: the status word */
    uint32_t Parameter; /* answer: the byte count or the product ID */
    uint8_t Data[1];
};

#define SROM_RECORD_SIZE 23u

_Static_assert(sizeof(struct srom_record) == 24, "record is 24 bytes");

/* Prints one line on standard error. */
static void complain(const char *format, ...)
{
    va_list args;

    va_start(args, format);
    fputs("xhc410-client: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

/* Prints what failed with what ioctl returned, and returns 0. */
static int fail(const char *step, int result)
{
    if (result == -1)
        complain("%s failed: ioctl returned -1, errno %d (%s)", step,
                 errno, strerror(errno));
    else
        complain("%s failed: error %d", step, result);
    return 0;
}

/* Sends one request and returns what ioctl returned: 0 when the
 * driver did it, a positive error number when it refused, -1 with
 * errno set when the call failed. On 0, *returned (if not NULL)
 * receives BytesReturned. */
static int send_request(int fd, enum request n, void *in,
                        uint32_t in_size, void *out, uint32_t out_size,
                        uint32_t *returned)
{
    struct xhc_packet packet;
    int result;

    packet.InBuffer = in;
    packet.InSize = in_size;
    packet.OutBuffer = out;
    packet.OutSize = out_size;
    packet.BytesReturned = 0;
    result = ioctl(fd, request_code(n), &packet);
    if (result == 0 && returned != NULL)
        *returned = packet.BytesReturned;
    return result;
}

/* A serial ROM request; with answer set, the driver answers into the
 * record. */
static int send_record(int fd, enum request n,
                       struct srom_record *record, int answer)
{
    return send_request(fd, n, record, SROM_RECORD_SIZE,
                        answer ? record : NULL,
                        answer ? SROM_RECORD_SIZE : 0, NULL);
}

/* OPEN_DEVICE and CLOSE_DEVICE take the address word as a u32. */
static int send_address(int fd, enum request n, uint32_t address)
{
    return send_request(fd, n, &address, sizeof address, NULL, 0, NULL);
}

static void sleep_ms(long ms)
{
    struct timespec pause;

    pause.tv_sec = ms / 1000;
    pause.tv_nsec = ms % 1000 * 1000000L;
    nanosleep(&pause, NULL);
}

/* Lists the controllers with the given device ID: counts them, then
 * fetches as many as counted, again until a call finds none or as many
 * as it had room for. Returns 1 with the first one's address, 0 when
 * there is none, and -1 on a failure (reported). */
static int find_first(int fd, uint16_t device_id, uint32_t *address)
{
    uint32_t max_count = 0;

    for (;;) {
        size_t size = sizeof(struct find_buffer)
                      + max_count * sizeof(struct find_entry);
        struct find_buffer *buffer = calloc(1, size);
        uint32_t found;
        int result;

        if (buffer == NULL) {
            complain("FIND_DEVICE failed: out of memory");
            return -1;
        }
        buffer->VendorID = VENDOR_ID;
        buffer->DeviceID = device_id;
        buffer->MaxCount = max_count;
        buffer->FoundCount = 0;
        result = send_request(fd, FIND_DEVICE, buffer,
                              sizeof(struct find_buffer), buffer,
                              (uint32_t)size, NULL);
        if (result != 0) {
            fail("FIND_DEVICE", result);
            free(buffer);
            return -1;
        }
        found = buffer->FoundCount;
        if (found == 0 || found == max_count) {
            if (found != 0)
                *address = buffer->Entry[0].DevAddr & 0xFFFF;
            free(buffer);
            return found != 0;
        }
        free(buffer);
        if (found > 0x10000) { /* more than there are address words */
            complain("FIND_DEVICE failed: count %lu",
                     (unsigned long)found);
            return -1;
        }
        max_count = found;
    }
}

/* Enumerates the TZ4410s, then the TZ4420s; takes the first found. */
static int find_controller(int fd, uint32_t *address)
{
    static const uint16_t device_ids[] = {
        TZ4410_DEVICE_ID, TZ4420_DEVICE_ID
    };
    int found = 0;
    size_t i;

    for (i = 0; i < sizeof device_ids / sizeof device_ids[0]; i++) {
        uint32_t first = 0;
        int result = find_first(fd, device_ids[i], &first);

        if (result < 0)
            return 0;
        if (result > 0 && !found) {
            *address = first;
            found = 1;
        }
    }
    if (!found)
        complain("FIND_DEVICE found no TZ4410 or TZ4420 controller");
    return found;
}

static int read_id(int fd, uint32_t address, uint32_t *id)
{
    struct srom_record record = { 0 };
    int result;

    record.DevAddr = address;
    result = send_record(fd, GET_SROM_ID, &record, 1);
    if (result != 0)
        return fail("GET_SROM_ID", result);
    *id = record.Parameter;
    return 1;
}

/* Reads length bytes from the read position (0 right after
 * EXTROM_ENABLE): starts the read, polls its status at once and then
 * every 100 ms, and fetches the bytes once it has ended well. */
static int read_flash(int fd, uint32_t address, uint32_t id,
                      uint8_t *data, uint32_t length)
{
    struct srom_record record = { 0 };
    uint32_t returned = 0;
    int polls = 0;
    int result;

    /* The serial ROM description: Attribute 0 and the product ID. */
    record.DevAddr = address;
    record.Length = length;
    record.Parameter = id;
    result = send_record(fd, READ_SROM, &record, 0);
    if (result != 0)
        return fail("READ_SROM", result);

    for (;;) {
        memset(&record, 0, sizeof record);
        record.DevAddr = address;
        record.Length = length;
        result = send_record(fd, READ_STATUS, &record, 1);
        if (result != 0)
            return fail("READ_STATUS", result);
        if ((record.Attribute & 0xFFFF) == 0)
            break;
        if (++polls == MAX_POLLS) {
            complain("READ_STATUS failed: read still running after %d"
                     " polls", MAX_POLLS);
            return 0;
        }
        sleep_ms(POLL_INTERVAL_MS);
    }
    if (record.Attribute != 0) {
        complain("READ_STATUS failed: status word 0x%08lX",
                 (unsigned long)record.Attribute);
        return 0;
    }
    if (record.Parameter < length) {
        complain("READ_STATUS failed: %lu of %lu bytes read",
                 (unsigned long)record.Parameter, (unsigned long)length);
        return 0;
    }

    /* Attribute and Parameter stay as the status answer left them. */
    record.Offset = 0;
    record.Length = length;
    result = send_request(fd, READ_DATA, &record, SROM_RECORD_SIZE,
                          data, length, &returned);
    if (result != 0)
        return fail("READ_DATA", result);
    if (returned != length) {
        complain("READ_DATA failed: %lu of %lu bytes delivered",
                 (unsigned long)returned, (unsigned long)length);
        return 0;
    }
    return 1;
}

/* On the open controller: the product ID, then the flash bytes with
 * external ROM access switched on for the read and off again. */
static int use_controller(int fd, uint32_t address, uint32_t *id,
                          uint8_t *data)
{
    struct srom_record record = { 0 };
    int ok;
    int result;

    if (!read_id(fd, address, id))
        return 0;
    record.DevAddr = address;
    result = send_record(fd, EXTROM_ENABLE, &record, 0);
    if (result != 0)
        return fail("EXTROM_ENABLE", result);

    ok = read_flash(fd, address, *id, data, READ_LENGTH);

    memset(&record, 0, sizeof record);
    record.DevAddr = address;
    result = send_record(fd, EXTROM_DISABLE, &record, 0);
    if (result != 0 && ok)
        ok = fail("EXTROM_DISABLE", result);
    return ok;
}

static int query(int fd, uint32_t *id, uint8_t *data)
{
    uint32_t address = 0;
    int ok;
    int result;

    if (!find_controller(fd, &address))
        return 0;
    result = send_address(fd, OPEN_DEVICE, address);
    if (result != 0)
        return fail("OPEN_DEVICE", result);

    ok = use_controller(fd, address, id, data);

    result = send_address(fd, CLOSE_DEVICE, address);
    if (result != 0 && ok)
        ok = fail("CLOSE_DEVICE", result);
    return ok;
}

int main(void)
{
    uint8_t data[READ_LENGTH];
    uint32_t id = 0;
    int fd;
    int ok;
    int i;

    fd = open(NODE, O_RDWR);
    if (fd < 0) {
        complain("open %s failed: errno %d (%s)", NODE, errno,
                 strerror(errno));
        return 1;
    }
    ok = query(fd, &id, data);
    if (close(fd) != 0 && ok) {
        complain("close %s failed: errno %d (%s)", NODE, errno,
                 strerror(errno));
        ok = 0;
    }
    if (!ok)
        return 1;

    printf("0x%08X\n", (unsigned)id);
    for (i = 0; i < READ_LENGTH; i++)
        printf("%02X%c", (unsigned)data[i], i % 16 == 15 ? '\n' : ' ');
    if (fflush(stdout) != 0 || ferror(stdout)) {
        complain("writing the output failed");
        return 1;
    }
    return 0;
}
