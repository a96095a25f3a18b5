/* Test sound card on alsa-lib's external control plugin interface; its state lives in a text file. */

/*
 * Configuration:
 *   ctl_type.trilvantest { lib "/abs/path/to/this.so" }
 *
 * A card from a dump of "alsactl store" (the "Alsactl output" of an ALSA information report, or
 * an asound.state file):
 *   ctl.NAME { type trilvantest  card "/abs/file.state"  [ state ID ]  [ name "Card name" ] }
 * The file is read with alsa-lib's own configuration parser, so both forms of the dump work: the
 * nested "comment { ... }" block and the flat "comment.type ..." lines. "state" picks one card
 * of a dump that holds several (state.ID { ... }); without it the first is taken. Every control
 * keeps its interface, device, subdevice, name, index, type (BOOLEAN, INTEGER, ENUMERATED,
 * BYTES, IEC958), access, channel count, range, items and values. "name" is the card name that
 * the card info reports (the state's ID without it). A dump without comment.count takes the
 * count from the values; an INTEGER without a range gets 0 to its largest value.
 * dB scales: a control keeps the TLV of its comment.tlv (as alsactl writes it, 32-bit words in
 * hex); without one, comment.dbmin and comment.dbmax give a linear scale (DB_MINMAX), the form
 * of the USB and most codec scales. A dbmin of -9999999 (a muted bottom step) gives DB_MINMAX_MUTE
 * with the real bottom found from a dbvalue.N of a value between the ends; without such a value
 * the control has no dB scale. The TLV is readable through alsa-lib as a card's is.
 * The file is the card: the plugin reads it again whenever it has changed on disk and writes it
 * back, in the nested form of "alsactl store" under its leading comment lines (a dB scale as its
 * tlv), at every write of a value, so a test can set and inspect the card from outside.
 *
 * One of the built-in test cards, with a state file of lines "Name=v0,v1":
 *   ctl.NAME { type trilvantest  state "/abs/state/file"
 *              variant "input-source" | "capture-source" | "usb-selector" }
 * "input-source" presents a codec with an "Input Source" selector (one enumerated capture element
 * for alsa-lib's simple mixer); "capture-source" one with a "Capture Source" control, which the
 * simple mixer splits into elements with an exclusive capture switch; "usb-selector" a USB device
 * with a selector unit "PCM Capture Source", which the simple mixer does not take for a capture
 * control, and no "Capture" level. The plugin reads the state file at every access and rewrites
 * it at every write.
 *
 * Both kinds: an inotify watch on the file's folder is the poll descriptor; any change of the
 * file is reported as a value event of each control whose values differ from those last
 * reported, the plugin's own writes included (as the kernel does). A missing file is a card that
 * has gone: opening, reading, writing and reading events then fail with -ENODEV.
 */

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
	VARIANT_INPUT_SOURCE = 1,
	VARIANT_CAPTURE_SOURCE = 2,
	VARIANT_USB_SELECTOR = 4,
	VARIANT_CODECS = VARIANT_INPUT_SOURCE | VARIANT_CAPTURE_SOURCE,
	VARIANT_ALL = VARIANT_CODECS | VARIANT_USB_SELECTOR,
};

static const char *const source_items[] = { "Mic", "Line", "CD" };

struct variant_def {
	const char *name;
	snd_ctl_elem_type_t type;
	unsigned int count;
	long min, max;	/* enumerated: 0 and the number of items - 1 */
	long initial;
	int variants;
};

static const struct variant_def variant_elems[] = {
	{ "Master Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 87, 60, VARIANT_CODECS },
	{ "Master Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 2, 0, 1, 1, VARIANT_CODECS },
	{ "PCM Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 255, 200, VARIANT_ALL },
	{ "Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 31, 20, VARIANT_CODECS },
	{ "Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 2, 0, 1, 1, VARIANT_CODECS },
	{ "Mic Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 1, 0, 31, 10, VARIANT_INPUT_SOURCE | VARIANT_USB_SELECTOR },
	{ "Mic Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 1, 0, 1, 1, VARIANT_INPUT_SOURCE | VARIANT_USB_SELECTOR },
	{ "Line Capture Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 15, 8, VARIANT_ALL },
	{ "Line Capture Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 2, 0, 1, 1, VARIANT_USB_SELECTOR },
	{ "CD Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 31, 31, VARIANT_CAPTURE_SOURCE },
	{ "Input Source", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 0, 2, 0, VARIANT_INPUT_SOURCE },
	{ "Capture Source", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 0, 2, 0, VARIANT_CAPTURE_SOURCE },
	{ "PCM Capture Source", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 0, 2, 0, VARIANT_USB_SELECTOR },
};

/* One control. Values: `count` longs for BOOLEAN, INTEGER and ENUMERATED; `size` bytes for BYTES
 * (size = count) and IEC958 (size = the whole snd_aes_iec958_t). */
struct elem {
	char *name;
	snd_ctl_elem_iface_t iface;
	unsigned int device, subdevice, index;
	snd_ctl_elem_type_t type;
	unsigned int access;
	unsigned int count;
	long min, max, step;
	char **items;
	unsigned int nitems;
	long *values, *reported;
	unsigned char *bytes, *reported_bytes;
	size_t size;
	int pending;	/* a value event is due */
	unsigned int *tlv;	/* dB scale: type, length in bytes, data; NULL without one */
};

struct trilvan_ctl {
	snd_ctl_ext_t ext;
	char *path;		/* the card file, or the variant's state file */
	int dump;		/* the file is a dump of "alsactl store" */
	char *state_id;		/* dump: the card's block, state.<id> */
	char *header;		/* dump: the comment lines above it, written back as they were */
	struct stat seen;	/* dump: the file as last read */
	unsigned int nelems;
	struct elem *elems;
};

static char *xstrdup(const char *s)
{
	return strdup(s ? s : "");
}

static size_t value_size(const struct elem *e)
{
	return e->type == SND_CTL_ELEM_TYPE_IEC958 ? sizeof(snd_aes_iec958_t) : e->count;
}

static int is_bytes(const struct elem *e)
{
	return e->type == SND_CTL_ELEM_TYPE_BYTES || e->type == SND_CTL_ELEM_TYPE_IEC958;
}

static int alloc_values(struct elem *e)
{
	if (is_bytes(e)) {
		e->size = value_size(e);
		e->bytes = calloc(e->size + 1, 1);
		e->reported_bytes = calloc(e->size + 1, 1);
		return e->bytes && e->reported_bytes ? 0 : -ENOMEM;
	}
	e->values = calloc(e->count + 1, sizeof(long));
	e->reported = calloc(e->count + 1, sizeof(long));
	return e->values && e->reported ? 0 : -ENOMEM;
}

static void free_elems(struct trilvan_ctl *ctl)
{
	unsigned int i, k;

	for (i = 0; i < ctl->nelems; i++) {
		struct elem *e = &ctl->elems[i];

		free(e->name);
		for (k = 0; k < e->nitems; k++)
			free(e->items[k]);
		free(e->items);
		free(e->values);
		free(e->reported);
		free(e->bytes);
		free(e->reported_bytes);
		free(e->tlv);
	}
	free(ctl->elems);
	ctl->elems = NULL;
	ctl->nelems = 0;
}

static void mark_reported(struct trilvan_ctl *ctl)
{
	unsigned int i;

	for (i = 0; i < ctl->nelems; i++) {
		struct elem *e = &ctl->elems[i];

		if (is_bytes(e))
			memcpy(e->reported_bytes, e->bytes, e->size);
		else
			memcpy(e->reported, e->values, e->count * sizeof(long));
	}
}

/* ---- The dump of "alsactl store" ------------------------------------------------------------ */

static const char *config_string(snd_config_t *parent, const char *key)
{
	snd_config_t *n;
	const char *s = NULL;

	if (snd_config_search(parent, key, &n) < 0 || snd_config_get_string(n, &s) < 0)
		return NULL;
	return s;
}

static int config_long(snd_config_t *n, long *value)
{
	const char *s;
	long long v64;
	char *end;

	if (snd_config_get_integer(n, value) == 0)
		return 0;
	if (snd_config_get_integer64(n, &v64) == 0) {
		*value = (long)v64;
		return 0;
	}
	if (snd_config_get_string(n, &s) == 0) {
		*value = strtol(s, &end, 10);
		if (end != s && *end == '\0')
			return 0;
	}
	return -EINVAL;
}

static int hex_digit(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c = tolower(c);
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* One scalar of a control's value, as "alsactl store" writes it for the control's type. */
static int parse_scalar(const struct elem *e, snd_config_t *n, long *value)
{
	const char *s;
	unsigned int k;

	switch (e->type) {
	case SND_CTL_ELEM_TYPE_BOOLEAN:
		if (snd_config_get_string(n, &s) == 0) {
			if (!strcasecmp(s, "true") || !strcasecmp(s, "on") || !strcasecmp(s, "yes")) {
				*value = 1;
				return 0;
			}
			if (!strcasecmp(s, "false") || !strcasecmp(s, "off") || !strcasecmp(s, "no")) {
				*value = 0;
				return 0;
			}
		}
		if (config_long(n, value) < 0)
			return -EINVAL;
		*value = *value != 0;
		return 0;
	case SND_CTL_ELEM_TYPE_ENUMERATED:
		if (snd_config_get_string(n, &s) == 0)
			for (k = 0; k < e->nitems; k++)
				if (strcmp(s, e->items[k]) == 0) {
					*value = k;
					return 0;
				}
		return config_long(n, value);
	default:
		return config_long(n, value);
	}
}

/* The value node: a scalar, or a compound value.0, value.1, ... */
static int parse_value(struct elem *e, snd_config_t *value)
{
	snd_config_iterator_t i, next;
	const char *s;
	size_t k;

	if (!value)
		return 0;	/* no value (a write-only control): zeros */
	if (is_bytes(e)) {
		if (snd_config_get_string(value, &s) < 0)
			return -EINVAL;
		for (k = 0; k < e->size && s[2 * k] && s[2 * k + 1]; k++) {
			int hi = hex_digit(s[2 * k]), lo = hex_digit(s[2 * k + 1]);

			if (hi < 0 || lo < 0)
				return -EINVAL;
			e->bytes[k] = (unsigned char)(hi << 4 | lo);
		}
		return 0;
	}
	if (snd_config_get_type(value) != SND_CONFIG_TYPE_COMPOUND)
		return e->count ? parse_scalar(e, value, &e->values[0]) : 0;
	snd_config_for_each(i, next, value) {
		snd_config_t *n = snd_config_iterator_entry(i);
		const char *id;
		long idx;
		char *end;

		if (snd_config_get_id(n, &id) < 0)
			continue;
		idx = strtol(id, &end, 10);
		if (end == id || *end || idx < 0 || (unsigned long)idx >= e->count)
			continue;
		if (parse_scalar(e, n, &e->values[idx]) < 0)
			return -EINVAL;
	}
	return 0;
}

static snd_ctl_elem_type_t parse_type(const char *s)
{
	static const struct { const char *name; snd_ctl_elem_type_t type; } types[] = {
		{ "BOOLEAN", SND_CTL_ELEM_TYPE_BOOLEAN }, { "INTEGER", SND_CTL_ELEM_TYPE_INTEGER },
		{ "ENUMERATED", SND_CTL_ELEM_TYPE_ENUMERATED }, { "BYTES", SND_CTL_ELEM_TYPE_BYTES },
		{ "IEC958", SND_CTL_ELEM_TYPE_IEC958 }, { "INTEGER64", SND_CTL_ELEM_TYPE_INTEGER64 },
	};
	unsigned int k;

	for (k = 0; s && k < sizeof(types) / sizeof(types[0]); k++)
		if (strcmp(s, types[k].name) == 0)
			return types[k].type;
	return SND_CTL_ELEM_TYPE_NONE;
}

static snd_ctl_elem_iface_t parse_iface(const char *s)
{
	snd_ctl_elem_iface_t iface;

	for (iface = SND_CTL_ELEM_IFACE_CARD; iface <= SND_CTL_ELEM_IFACE_LAST; iface++)
		if (s && strcasecmp(s, snd_ctl_elem_iface_name(iface)) == 0)
			return iface;
	return SND_CTL_ELEM_IFACE_MIXER;
}

static unsigned int parse_access(const char *s)
{
	unsigned int access = 0;
	char word[32];
	int len;

	if (!s)
		return SND_CTL_EXT_ACCESS_READWRITE;
	while (sscanf(s, " %31s%n", word, &len) == 1) {
		if (strcmp(word, "read") == 0)
			access |= SND_CTL_EXT_ACCESS_READ;
		else if (strcmp(word, "write") == 0)
			access |= SND_CTL_EXT_ACCESS_WRITE;
		else if (strcmp(word, "volatile") == 0)
			access |= SND_CTL_EXT_ACCESS_VOLATILE;
		else if (strcmp(word, "inactive") == 0)
			access |= SND_CTL_EXT_ACCESS_INACTIVE;
		s += len;
	}
	return access;
}

static unsigned int config_unsigned(snd_config_t *parent, const char *key)
{
	snd_config_t *n;
	long v = 0;

	if (snd_config_search(parent, key, &n) < 0 || config_long(n, &v) < 0 || v < 0)
		return 0;
	return (unsigned int)v;
}

enum {
	TLV_DB_MINMAX = 4,
	TLV_DB_MINMAX_MUTE = 5,
	TLV_DB_GAIN_MUTE = -9999999,
};

static int set_tlv(struct elem *e, unsigned int type, long min, long max)
{
	e->tlv = calloc(4, sizeof(unsigned int));
	if (!e->tlv)
		return -ENOMEM;
	e->tlv[0] = type;
	e->tlv[1] = 2 * sizeof(unsigned int);
	e->tlv[2] = (unsigned int)(int)min;
	e->tlv[3] = (unsigned int)(int)max;
	return 0;
}

/* The dB scale of an INTEGER control from its comment (see the header); needs the values. */
static int parse_tlv(struct elem *e, snd_config_t *comment)
{
	const char *hex;
	snd_config_t *n;
	long dbmin, dbmax;
	unsigned int v;

	if (!comment || e->type != SND_CTL_ELEM_TYPE_INTEGER)
		return 0;
	hex = config_string(comment, "tlv");
	if (hex) {
		size_t words = strlen(hex) / 8, k;

		if (words < 2 || strlen(hex) % 8)
			return -EINVAL;
		e->tlv = calloc(words, sizeof(unsigned int));
		if (!e->tlv)
			return -ENOMEM;
		for (k = 0; k < words; k++) {
			char word[9];
			char *end;

			memcpy(word, hex + 8 * k, 8);
			word[8] = '\0';
			e->tlv[k] = (unsigned int)strtoul(word, &end, 16);
			if (*end)
				return -EINVAL;
		}
		return e->tlv[1] == (words - 2) * sizeof(unsigned int) ? 0 : -EINVAL;
	}
	if (snd_config_search(comment, "dbmin", &n) < 0 || config_long(n, &dbmin) < 0 ||
	    snd_config_search(comment, "dbmax", &n) < 0 || config_long(n, &dbmax) < 0 || e->max <= e->min)
		return 0;
	if (dbmin != TLV_DB_GAIN_MUTE)
		return set_tlv(e, TLV_DB_MINMAX, dbmin, dbmax);
	/* A muted bottom step: the line through a stored value's dB and the top gives the bottom. */
	for (v = 0; v < e->count; v++) {
		char key[24];
		long db;
		long long span = e->max - e->min, below = e->values[v] - e->min, above = e->max - e->values[v];

		snprintf(key, sizeof(key), "dbvalue.%u", v);
		if (below <= 0 || above <= 0 || snd_config_search(comment, key, &n) < 0 || config_long(n, &db) < 0)
			continue;
		return set_tlv(e, TLV_DB_MINMAX_MUTE, (long)((db * span - (long long)dbmax * below) / above), dbmax);
	}
	return 0;
}

/* The layout of one control from its block; values follow in parse_value. */
static int parse_control(struct elem *e, snd_config_t *control)
{
	snd_config_t *comment = NULL, *value = NULL, *items = NULL, *n;
	snd_config_iterator_t i, next;
	const char *s;

	if (snd_config_get_type(control) != SND_CONFIG_TYPE_COMPOUND)
		return -EINVAL;
	snd_config_search(control, "comment", &comment);
	snd_config_search(control, "value", &value);
	s = config_string(control, "name");
	if (!s)
		return -EINVAL;
	e->name = xstrdup(s);
	e->iface = parse_iface(config_string(control, "iface"));
	e->device = config_unsigned(control, "device");
	e->subdevice = config_unsigned(control, "subdevice");
	e->index = config_unsigned(control, "index");
	e->type = comment ? parse_type(config_string(comment, "type")) : SND_CTL_ELEM_TYPE_NONE;
	if (e->type == SND_CTL_ELEM_TYPE_NONE || e->type == SND_CTL_ELEM_TYPE_INTEGER64)
		return -EINVAL;
	e->access = parse_access(comment ? config_string(comment, "access") : NULL);

	if (comment && snd_config_search(comment, "count", &n) == 0) {
		long c;

		if (config_long(n, &c) < 0 || c < 0 || c > 128)
			return -EINVAL;
		e->count = (unsigned int)c;
	} else if (e->type == SND_CTL_ELEM_TYPE_BYTES) {
		e->count = value && snd_config_get_string(value, &s) == 0 ? (unsigned int)strlen(s) / 2 : 0;
	} else if (value && snd_config_get_type(value) == SND_CONFIG_TYPE_COMPOUND) {
		e->count = 0;
		snd_config_for_each(i, next, value)
			e->count++;
	} else {
		e->count = 1;
	}
	if (e->type == SND_CTL_ELEM_TYPE_IEC958)
		e->count = 1;

	if (comment && snd_config_search(comment, "item", &items) == 0 &&
	    snd_config_get_type(items) == SND_CONFIG_TYPE_COMPOUND) {
		unsigned int k = 0;

		snd_config_for_each(i, next, items)
			e->nitems++;
		e->items = calloc(e->nitems + 1, sizeof(char *));
		if (!e->items)
			return -ENOMEM;
		for (k = 0; k < e->nitems; k++) {
			char key[16];

			snprintf(key, sizeof(key), "%u", k);
			if (snd_config_search(items, key, &n) < 0)
				return -EINVAL;
			if (snd_config_get_string(n, &s) < 0) {
				long v;
				char buf[32];

				if (config_long(n, &v) < 0)
					return -EINVAL;
				snprintf(buf, sizeof(buf), "%ld", v);
				s = buf;
				e->items[k] = xstrdup(s);
			} else {
				e->items[k] = xstrdup(s);
			}
		}
	}
	if (e->type == SND_CTL_ELEM_TYPE_ENUMERATED && e->nitems == 0)
		return -EINVAL;

	e->min = 0;
	e->max = e->type == SND_CTL_ELEM_TYPE_ENUMERATED ? (long)e->nitems - 1 : 1;
	if (e->type == SND_CTL_ELEM_TYPE_INTEGER) {
		s = comment ? config_string(comment, "range") : NULL;
		if (s) {
			if (sscanf(s, "%ld - %ld (step %ld)", &e->min, &e->max, &e->step) < 2)
				return -EINVAL;
		} else {
			e->max = -1;	/* from the values, below */
		}
	}
	return alloc_values(e);
}

static struct elem *find_by_id(struct trilvan_ctl *ctl, snd_ctl_elem_iface_t iface, const char *name,
			       unsigned int index, unsigned int device, unsigned int subdevice)
{
	unsigned int i;

	for (i = 0; i < ctl->nelems; i++) {
		struct elem *e = &ctl->elems[i];

		if (e->iface == iface && e->index == index && e->device == device &&
		    e->subdevice == subdevice && strcmp(e->name, name) == 0)
			return e;
	}
	return NULL;
}

/* The card's block of the dump: state.<id>, or the first. */
static snd_config_t *card_block(struct trilvan_ctl *ctl, snd_config_t *top)
{
	snd_config_t *state, *card;
	snd_config_iterator_t i, next;

	if (snd_config_search(top, "state", &state) < 0 || snd_config_get_type(state) != SND_CONFIG_TYPE_COMPOUND)
		return NULL;
	if (ctl->state_id)
		return snd_config_search(state, ctl->state_id, &card) == 0 ? card : NULL;
	snd_config_for_each(i, next, state) {
		const char *id;

		card = snd_config_iterator_entry(i);
		if (snd_config_get_id(card, &id) == 0)
			ctl->state_id = xstrdup(id);
		return card;
	}
	return NULL;
}

static int read_dump(const char *path, snd_config_t **top)
{
	snd_input_t *in;
	int err;

	if (access(path, F_OK) < 0)
		return -ENODEV;
	err = snd_input_stdio_open(&in, path, "r");
	if (err < 0)
		return -ENODEV;
	err = snd_config_top(top);
	if (err >= 0)
		err = snd_config_load(*top, in);
	snd_input_close(in);
	if (err < 0 && *top) {
		snd_config_delete(*top);
		*top = NULL;
	}
	return err;
}

/* Leading lines that start with '#' (after blanks), kept to be written back above the dump. */
static char *read_header(const char *path)
{
	FILE *f = fopen(path, "r");
	char line[1024];
	size_t len = 0;
	char *header = calloc(1, 1);

	if (!f || !header) {
		if (f)
			fclose(f);
		return header;
	}
	while (fgets(line, sizeof(line), f)) {
		const char *p = line;
		char *grown;

		while (*p == ' ' || *p == '\t')
			p++;
		if (*p != '#')
			break;
		grown = realloc(header, len + strlen(line) + 1);
		if (!grown)
			break;
		header = grown;
		strcpy(header + len, line);
		len += strlen(line);
	}
	fclose(f);
	return header;
}

/* Builds the card from the dump: every control of its block, in the order of the file. */
static int load_layout(struct trilvan_ctl *ctl)
{
	snd_config_t *top = NULL, *card, *controls;
	snd_config_iterator_t i, next;
	unsigned int count = 0;
	int err;

	err = read_dump(ctl->path, &top);
	if (err < 0)
		return err;
	card = card_block(ctl, top);
	if (!card || snd_config_search(card, "control", &controls) < 0 ||
	    snd_config_get_type(controls) != SND_CONFIG_TYPE_COMPOUND) {
		/* A card without controls (a state block holding none) */
		snd_config_delete(top);
		return card ? 0 : -EINVAL;
	}
	snd_config_for_each(i, next, controls)
		count++;
	ctl->elems = calloc(count + 1, sizeof(struct elem));
	if (!ctl->elems) {
		snd_config_delete(top);
		return -ENOMEM;
	}
	snd_config_for_each(i, next, controls) {
		snd_config_t *control = snd_config_iterator_entry(i), *value = NULL;
		struct elem *e = &ctl->elems[ctl->nelems];
		unsigned int v;

		err = parse_control(e, control);
		if (err == 0) {
			snd_config_t *comment = NULL;

			snd_config_search(control, "value", &value);
			err = parse_value(e, value);
			snd_config_search(control, "comment", &comment);
			if (err == 0)
				err = parse_tlv(e, comment);
		}
		ctl->nelems++;
		if (err < 0) {
			const char *id = "?";

			snd_config_get_id(control, &id);
			SNDERR("control.%s of %s cannot be read", id, ctl->path);
			snd_config_delete(top);
			return err;
		}
		if (e->type == SND_CTL_ELEM_TYPE_INTEGER && e->max < e->min) {
			e->max = 1;
			for (v = 0; v < e->count; v++)
				if (e->values[v] > e->max)
					e->max = e->values[v];
		}
	}
	snd_config_delete(top);
	return 0;
}

/* Reads the values again when the file has changed since it was last read. */
static int reload_dump(struct trilvan_ctl *ctl)
{
	snd_config_t *top = NULL, *card, *controls;
	snd_config_iterator_t i, next;
	struct stat st;
	int err;

	if (stat(ctl->path, &st) < 0)
		return -ENODEV;
	if (st.st_ino == ctl->seen.st_ino && st.st_size == ctl->seen.st_size &&
	    st.st_mtim.tv_sec == ctl->seen.st_mtim.tv_sec && st.st_mtim.tv_nsec == ctl->seen.st_mtim.tv_nsec)
		return 0;
	err = read_dump(ctl->path, &top);
	if (err < 0)
		return err;
	ctl->seen = st;
	card = card_block(ctl, top);
	if (card && snd_config_search(card, "control", &controls) == 0) {
		snd_config_for_each(i, next, controls) {
			snd_config_t *control = snd_config_iterator_entry(i), *value = NULL;
			const char *name = config_string(control, "name");
			struct elem *e;

			if (!name)
				continue;
			e = find_by_id(ctl, parse_iface(config_string(control, "iface")), name,
				       config_unsigned(control, "index"), config_unsigned(control, "device"),
				       config_unsigned(control, "subdevice"));
			if (e && snd_config_search(control, "value", &value) == 0)
				parse_value(e, value);
		}
	}
	snd_config_delete(top);
	return 0;
}

static void write_quoted(FILE *f, const char *s)
{
	fputc('\'', f);
	for (; *s; s++) {
		if (*s == '\'' || *s == '\\')
			fputc('\\', f);
		fputc(*s, f);
	}
	fputc('\'', f);
}

static void write_scalar(FILE *f, const struct elem *e, long v)
{
	switch (e->type) {
	case SND_CTL_ELEM_TYPE_BOOLEAN:
		fputs(v ? "true" : "false", f);
		break;
	case SND_CTL_ELEM_TYPE_ENUMERATED:
		if (v >= 0 && (unsigned long)v < e->nitems)
			write_quoted(f, e->items[v]);
		else
			fprintf(f, "%ld", v);
		break;
	default:
		fprintf(f, "%ld", v);
	}
}

static void write_access(FILE *f, unsigned int access)
{
	char buf[64] = "";

	if (access & SND_CTL_EXT_ACCESS_READ)
		strcat(buf, " read");
	if (access & SND_CTL_EXT_ACCESS_WRITE)
		strcat(buf, " write");
	if (access & SND_CTL_EXT_ACCESS_INACTIVE)
		strcat(buf, " inactive");
	if (access & SND_CTL_EXT_ACCESS_VOLATILE)
		strcat(buf, " volatile");
	write_quoted(f, buf[0] ? buf + 1 : "");
}

static void write_dump(FILE *f, const struct trilvan_ctl *ctl)
{
	unsigned int i, v;
	size_t k;

	fputs(ctl->header ? ctl->header : "", f);
	fputs("state.", f);
	write_quoted(f, ctl->state_id);
	fputs(" {\n", f);
	for (i = 0; i < ctl->nelems; i++) {
		const struct elem *e = &ctl->elems[i];

		fprintf(f, "\tcontrol.%u {\n\t\tiface %s\n", i + 1, snd_ctl_elem_iface_name(e->iface));
		if (e->device)
			fprintf(f, "\t\tdevice %u\n", e->device);
		if (e->subdevice)
			fprintf(f, "\t\tsubdevice %u\n", e->subdevice);
		fputs("\t\tname ", f);
		write_quoted(f, e->name);
		fputc('\n', f);
		if (e->index)
			fprintf(f, "\t\tindex %u\n", e->index);
		if (is_bytes(e)) {
			fputs("\t\tvalue '", f);
			for (k = 0; k < e->size; k++)
				fprintf(f, "%02x", e->bytes[k]);
			fputs("'\n", f);
		} else if (e->count == 1) {
			fputs("\t\tvalue ", f);
			write_scalar(f, e, e->values[0]);
			fputc('\n', f);
		} else {
			for (v = 0; v < e->count; v++) {
				fprintf(f, "\t\tvalue.%u ", v);
				write_scalar(f, e, e->values[v]);
				fputc('\n', f);
			}
		}
		fputs("\t\tcomment {\n\t\t\taccess ", f);
		write_access(f, e->access);
		fprintf(f, "\n\t\t\ttype %s\n\t\t\tcount %u\n", snd_ctl_elem_type_name(e->type), e->count);
		if (e->type == SND_CTL_ELEM_TYPE_INTEGER) {
			if (e->step)
				fprintf(f, "\t\t\trange '%ld - %ld (step %ld)'\n", e->min, e->max, e->step);
			else
				fprintf(f, "\t\t\trange '%ld - %ld'\n", e->min, e->max);
		}
		for (v = 0; v < e->nitems; v++) {
			fprintf(f, "\t\t\titem.%u ", v);
			write_quoted(f, e->items[v]);
			fputc('\n', f);
		}
		if (e->tlv) {
			fputs("\t\t\ttlv '", f);
			for (v = 0; v < 2 + e->tlv[1] / sizeof(unsigned int); v++)
				fprintf(f, "%08x", e->tlv[v]);
			fputs("'\n", f);
		}
		fputs("\t\t}\n\t}\n", f);
	}
	fputs("}\n", f);
}

/* ---- The built-in variants' state file ------------------------------------------------------ */

static struct elem *find_named(struct trilvan_ctl *ctl, const char *name)
{
	return find_by_id(ctl, SND_CTL_ELEM_IFACE_MIXER, name, 0, 0, 0);
}

/* Reads the state file into the values; lines it does not know are ignored. */
static int read_lines(struct trilvan_ctl *ctl)
{
	char line[256];
	FILE *f = fopen(ctl->path, "r");

	if (!f)
		return -ENODEV;
	while (fgets(line, sizeof(line), f)) {
		char *eq = strchr(line, '=');
		char *p;
		struct elem *e;
		unsigned int v;

		if (!eq)
			continue;
		*eq = '\0';
		e = find_named(ctl, line);
		if (!e)
			continue;
		p = eq + 1;
		for (v = 0; v < e->count; v++) {
			char *end;
			long value = strtol(p, &end, 10);

			if (end == p)
				break;
			e->values[v] = value;
			p = end;
			if (*p == ',')
				p++;
		}
	}
	fclose(f);
	return 0;
}

static void write_lines(FILE *f, const struct trilvan_ctl *ctl)
{
	unsigned int i, v;

	for (i = 0; i < ctl->nelems; i++) {
		fprintf(f, "%s=", ctl->elems[i].name);
		for (v = 0; v < ctl->elems[i].count; v++)
			fprintf(f, v ? ",%ld" : "%ld", ctl->elems[i].values[v]);
		fputc('\n', f);
	}
}

static int make_variant(struct trilvan_ctl *ctl, int variant)
{
	unsigned int n = sizeof(variant_elems) / sizeof(variant_elems[0]), d, v, k;

	ctl->elems = calloc(n, sizeof(struct elem));
	if (!ctl->elems)
		return -ENOMEM;
	for (d = 0; d < n; d++) {
		const struct variant_def *def = &variant_elems[d];
		struct elem *e;

		if (!(def->variants & variant))
			continue;
		e = &ctl->elems[ctl->nelems++];
		e->name = xstrdup(def->name);
		e->iface = SND_CTL_ELEM_IFACE_MIXER;
		e->type = def->type;
		e->access = SND_CTL_EXT_ACCESS_READWRITE;
		e->count = def->count;
		e->min = def->min;
		e->max = def->max;
		if (def->type == SND_CTL_ELEM_TYPE_ENUMERATED) {
			e->nitems = sizeof(source_items) / sizeof(source_items[0]);
			e->items = calloc(e->nitems, sizeof(char *));
			if (!e->items)
				return -ENOMEM;
			for (k = 0; k < e->nitems; k++)
				e->items[k] = xstrdup(source_items[k]);
		}
		if (alloc_values(e) < 0)
			return -ENOMEM;
		for (v = 0; v < e->count; v++)
			e->values[v] = def->initial;
	}
	return 0;
}

/* ---- Both kinds ----------------------------------------------------------------------------- */

static int load_state(struct trilvan_ctl *ctl)
{
	return ctl->dump ? reload_dump(ctl) : read_lines(ctl);
}

static int save_state(struct trilvan_ctl *ctl)
{
	char tmp[PATH_MAX];
	FILE *f;

	if (snprintf(tmp, sizeof(tmp), "%s.tmp", ctl->path) >= (int)sizeof(tmp))
		return -ENAMETOOLONG;
	f = fopen(tmp, "w");
	if (!f)
		return -errno;
	if (ctl->dump)
		write_dump(f, ctl);
	else
		write_lines(f, ctl);
	if (fclose(f) != 0 || rename(tmp, ctl->path) != 0) {
		unlink(tmp);
		return -EIO;
	}
	if (ctl->dump)
		stat(ctl->path, &ctl->seen);	/* what was written needs no reading */
	return 0;
}

static void trilvan_close(snd_ctl_ext_t *ext)
{
	struct trilvan_ctl *ctl = ext->private_data;

	if (ext->poll_fd >= 0)
		close(ext->poll_fd);
	free_elems(ctl);
	free(ctl->path);
	free(ctl->state_id);
	free(ctl->header);
	free(ctl);
}

static int trilvan_elem_count(snd_ctl_ext_t *ext)
{
	struct trilvan_ctl *ctl = ext->private_data;

	return (int)ctl->nelems;
}

static int trilvan_elem_list(snd_ctl_ext_t *ext, unsigned int offset, snd_ctl_elem_id_t *id)
{
	struct trilvan_ctl *ctl = ext->private_data;
	const struct elem *e;

	if (offset >= ctl->nelems)
		return -EINVAL;
	e = &ctl->elems[offset];
	snd_ctl_elem_id_set_interface(id, e->iface);
	snd_ctl_elem_id_set_device(id, e->device);
	snd_ctl_elem_id_set_subdevice(id, e->subdevice);
	snd_ctl_elem_id_set_name(id, e->name);
	snd_ctl_elem_id_set_index(id, e->index);
	/* alsa-lib asks for a TLV by this number */
	snd_ctl_elem_id_set_numid(id, offset + 1);
	return 0;
}

static snd_ctl_ext_key_t trilvan_find_elem(snd_ctl_ext_t *ext, const snd_ctl_elem_id_t *id)
{
	struct trilvan_ctl *ctl = ext->private_data;
	unsigned int numid = snd_ctl_elem_id_get_numid(id);
	struct elem *e;

	if (numid > 0)
		return numid <= ctl->nelems ? numid - 1 : SND_CTL_EXT_KEY_NOT_FOUND;
	e = find_by_id(ctl, snd_ctl_elem_id_get_interface(id), snd_ctl_elem_id_get_name(id),
		       snd_ctl_elem_id_get_index(id), snd_ctl_elem_id_get_device(id),
		       snd_ctl_elem_id_get_subdevice(id));
	return e ? (snd_ctl_ext_key_t)(e - ctl->elems) : SND_CTL_EXT_KEY_NOT_FOUND;
}

static struct elem *elem_of(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key)
{
	struct trilvan_ctl *ctl = ext->private_data;

	return key < ctl->nelems ? &ctl->elems[key] : NULL;
}

static int trilvan_get_attribute(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, int *type,
				 unsigned int *acc, unsigned int *count)
{
	struct elem *e = elem_of(ext, key);

	if (!e)
		return -EINVAL;
	*type = e->type;
	*acc = e->access;
	if (e->tlv)
		*acc |= SND_CTL_EXT_ACCESS_TLV_READ | SND_CTL_EXT_ACCESS_TLV_CALLBACK;
	*count = e->count;
	return 0;
}

static int trilvan_tlv(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, int op_flag, unsigned int numid,
		       unsigned int *tlv, unsigned int tlv_size)
{
	struct elem *e = elem_of(ext, key);
	size_t size;

	(void)numid;
	if (!e || !e->tlv || op_flag != 0)
		return -ENXIO;
	size = 2 * sizeof(unsigned int) + e->tlv[1];
	if (tlv_size < size)
		return -ENOMEM;
	memcpy(tlv, e->tlv, size);
	return 0;
}

static int trilvan_get_integer_info(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *imin,
				    long *imax, long *istep)
{
	struct elem *e = elem_of(ext, key);

	if (!e)
		return -EINVAL;
	*imin = e->min;
	*imax = e->max;
	*istep = e->step;
	return 0;
}

static int trilvan_get_enumerated_info(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
	struct elem *e = elem_of(ext, key);

	if (!e || e->type != SND_CTL_ELEM_TYPE_ENUMERATED)
		return -EINVAL;
	*items = e->nitems;
	return 0;
}

static int trilvan_get_enumerated_name(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int item,
				       char *name, size_t name_max_len)
{
	struct elem *e = elem_of(ext, key);

	if (!e || item >= e->nitems)
		return -EINVAL;
	snprintf(name, name_max_len, "%s", e->items[item]);
	return 0;
}

static int read_checked(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, struct elem **e)
{
	*e = elem_of(ext, key);
	if (!*e)
		return -EINVAL;
	return load_state(ext->private_data);
}

static int trilvan_read_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
	struct elem *e;
	int err = read_checked(ext, key, &e);

	if (err < 0)
		return err;
	memcpy(value, e->values, e->count * sizeof(long));
	return 0;
}

static int trilvan_read_enumerated(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
	struct elem *e;
	unsigned int v;
	int err = read_checked(ext, key, &e);

	if (err < 0)
		return err;
	for (v = 0; v < e->count; v++)
		items[v] = (unsigned int)e->values[v];
	return 0;
}

static int trilvan_read_bytes(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned char *data, size_t max_bytes)
{
	struct elem *e;
	int err = read_checked(ext, key, &e);

	if (err < 0)
		return err;
	memcpy(data, e->bytes, e->size < max_bytes ? e->size : max_bytes);
	return 0;
}

static int trilvan_read_iec958(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, snd_aes_iec958_t *iec958)
{
	return trilvan_read_bytes(ext, key, (unsigned char *)iec958, sizeof(*iec958));
}

/* Values out of range, or a control without write access, are refused as the kernel does. */
static int write_values(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, const long *value, const unsigned char *bytes)
{
	struct trilvan_ctl *ctl = ext->private_data;
	struct elem *e = elem_of(ext, key);
	unsigned int v;
	int err;

	if (!e)
		return -EINVAL;
	if (!(e->access & SND_CTL_EXT_ACCESS_WRITE))
		return -EPERM;
	for (v = 0; value && v < e->count; v++)
		if (value[v] < e->min || value[v] > e->max)
			return -EINVAL;
	err = load_state(ctl);
	if (err < 0)
		return err;
	if (value) {
		if (memcmp(e->values, value, e->count * sizeof(long)) == 0)
			return 0;
		memcpy(e->values, value, e->count * sizeof(long));
	} else {
		if (memcmp(e->bytes, bytes, e->size) == 0)
			return 0;
		memcpy(e->bytes, bytes, e->size);
	}
	return save_state(ctl);
}

static int trilvan_write_integer(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
	return write_values(ext, key, value, NULL);
}

static int trilvan_write_enumerated(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
	struct elem *e = elem_of(ext, key);
	long value[128];
	unsigned int v;

	if (!e)
		return -EINVAL;
	for (v = 0; v < e->count && v < 128; v++)
		value[v] = (long)items[v];
	return write_values(ext, key, value, NULL);
}

static int trilvan_write_bytes(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned char *data, size_t max_bytes)
{
	struct elem *e = elem_of(ext, key);

	if (!e || max_bytes < e->size)
		return -EINVAL;
	return write_values(ext, key, NULL, data);
}

static int trilvan_write_iec958(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, snd_aes_iec958_t *iec958)
{
	return trilvan_write_bytes(ext, key, (unsigned char *)iec958, sizeof(*iec958));
}

static int trilvan_read_event(snd_ctl_ext_t *ext, snd_ctl_elem_id_t *id, unsigned int *event_mask)
{
	struct trilvan_ctl *ctl = ext->private_data;
	char buf[4096];
	unsigned int i;
	int err;

	/* Drain the watch, then turn every difference since the last report into a due event. */
	while (read(ext->poll_fd, buf, sizeof(buf)) > 0)
		;
	err = load_state(ctl);
	if (err < 0)
		return err;
	if (!ext->subscribed)
		return -EAGAIN;
	for (i = 0; i < ctl->nelems; i++) {
		struct elem *e = &ctl->elems[i];
		int differs = is_bytes(e) ? memcmp(e->bytes, e->reported_bytes, e->size)
					  : memcmp(e->values, e->reported, e->count * sizeof(long));

		if (differs)
			e->pending = 1;
	}
	mark_reported(ctl);
	for (i = 0; i < ctl->nelems; i++) {
		struct elem *e = &ctl->elems[i];

		if (e->pending) {
			e->pending = 0;
			snd_ctl_elem_id_set_interface(id, e->iface);
			snd_ctl_elem_id_set_device(id, e->device);
			snd_ctl_elem_id_set_subdevice(id, e->subdevice);
			snd_ctl_elem_id_set_name(id, e->name);
			snd_ctl_elem_id_set_index(id, e->index);
			*event_mask = SND_CTL_EVENT_MASK_VALUE;
			return 1;
		}
	}
	return -EAGAIN;
}

static const snd_ctl_ext_callback_t trilvan_callback = {
	.close = trilvan_close,
	.elem_count = trilvan_elem_count,
	.elem_list = trilvan_elem_list,
	.find_elem = trilvan_find_elem,
	.get_attribute = trilvan_get_attribute,
	.get_integer_info = trilvan_get_integer_info,
	.get_enumerated_info = trilvan_get_enumerated_info,
	.get_enumerated_name = trilvan_get_enumerated_name,
	.read_integer = trilvan_read_integer,
	.read_enumerated = trilvan_read_enumerated,
	.read_bytes = trilvan_read_bytes,
	.read_iec958 = trilvan_read_iec958,
	.write_integer = trilvan_write_integer,
	.write_enumerated = trilvan_write_enumerated,
	.write_bytes = trilvan_write_bytes,
	.write_iec958 = trilvan_write_iec958,
	.read_event = trilvan_read_event,
};

static int watch_folder(const char *path)
{
	char dir[PATH_MAX];
	char *slash;
	int fd;

	if (snprintf(dir, sizeof(dir), "%s", path) >= (int)sizeof(dir))
		return -ENAMETOOLONG;
	slash = strrchr(dir, '/');
	if (!slash)
		snprintf(dir, sizeof(dir), ".");
	else if (slash == dir)
		dir[1] = '\0';
	else
		*slash = '\0';
	fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (fd < 0)
		return -errno;
	if (inotify_add_watch(fd, dir, IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE) < 0) {
		int err = -errno;
		close(fd);
		return err;
	}
	return fd;
}

static int config_field(snd_config_t *n, const char *id, const char **value)
{
	if (snd_config_get_string(n, value) < 0) {
		SNDERR("%s must be a string", id);
		return -EINVAL;
	}
	return 0;
}

SND_CTL_PLUGIN_DEFINE_FUNC(trilvantest)
{
	snd_config_iterator_t i, next;
	const char *state = NULL, *card = NULL, *card_name = NULL;
	const char *variant_name = "input-source";
	struct trilvan_ctl *ctl;
	int variant = 0, fd, err;

	(void)root;
	snd_config_for_each(i, next, conf) {
		snd_config_t *n = snd_config_iterator_entry(i);
		const char *id;

		if (snd_config_get_id(n, &id) < 0)
			continue;
		if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
			continue;
		if (strcmp(id, "state") == 0)
			err = config_field(n, id, &state);
		else if (strcmp(id, "variant") == 0)
			err = config_field(n, id, &variant_name);
		else if (strcmp(id, "card") == 0)
			err = config_field(n, id, &card);
		else if (strcmp(id, "name") == 0)
			err = config_field(n, id, &card_name);
		else {
			SNDERR("Unknown field %s", id);
			err = -EINVAL;
		}
		if (err < 0)
			return err;
	}
	if (!card) {
		if (!state) {
			SNDERR("neither a card nor a state file given");
			return -EINVAL;
		}
		if (strcmp(variant_name, "input-source") == 0)
			variant = VARIANT_INPUT_SOURCE;
		else if (strcmp(variant_name, "capture-source") == 0)
			variant = VARIANT_CAPTURE_SOURCE;
		else if (strcmp(variant_name, "usb-selector") == 0)
			variant = VARIANT_USB_SELECTOR;
		else {
			SNDERR("unknown variant %s", variant_name);
			return -EINVAL;
		}
	}

	ctl = calloc(1, sizeof(*ctl));
	if (!ctl)
		return -ENOMEM;
	ctl->ext.poll_fd = -1;
	ctl->dump = card != NULL;
	ctl->path = xstrdup(card ? card : state);
	ctl->state_id = card && state ? xstrdup(state) : NULL;
	if (!ctl->path) {
		err = -ENOMEM;
		goto error;
	}
	if (ctl->dump) {
		ctl->header = read_header(ctl->path);
		err = load_layout(ctl);
		if (err >= 0 && stat(ctl->path, &ctl->seen) < 0)
			err = -ENODEV;
	} else {
		err = make_variant(ctl, variant);
		if (err >= 0)
			err = load_state(ctl);
	}
	if (err < 0)
		goto error;
	mark_reported(ctl);
	fd = watch_folder(ctl->path);
	if (fd < 0) {
		err = fd;
		goto error;
	}

	ctl->ext.version = SND_CTL_EXT_VERSION;
	ctl->ext.card_idx = -1;
	snprintf(ctl->ext.driver, sizeof(ctl->ext.driver), "trilvantest");
	if (ctl->dump) {
		snprintf(ctl->ext.id, sizeof(ctl->ext.id), "%s", ctl->state_id ? ctl->state_id : "Card");
		snprintf(ctl->ext.name, sizeof(ctl->ext.name), "%s", card_name ? card_name : ctl->ext.id);
		snprintf(ctl->ext.longname, sizeof(ctl->ext.longname), "Trilvan test card from %s", ctl->path);
	} else {
		snprintf(ctl->ext.id, sizeof(ctl->ext.id), "TrilvanTest");
		if (variant == VARIANT_INPUT_SOURCE)
			snprintf(ctl->ext.name, sizeof(ctl->ext.name), "Trilvan Testkarte");
		else if (variant == VARIANT_CAPTURE_SOURCE)
			snprintf(ctl->ext.name, sizeof(ctl->ext.name), "Trilvan Testkarte CS");
		else
			snprintf(ctl->ext.name, sizeof(ctl->ext.name), "Trilvan Testkarte USB");
		snprintf(ctl->ext.longname, sizeof(ctl->ext.longname), "Trilvan test card (%s)", variant_name);
	}
	snprintf(ctl->ext.mixername, sizeof(ctl->ext.mixername), "Trilvan test mixer");
	ctl->ext.poll_fd = fd;
	ctl->ext.callback = &trilvan_callback;
	ctl->ext.tlv.c = trilvan_tlv;
	ctl->ext.private_data = ctl;

	err = snd_ctl_ext_create(&ctl->ext, name, mode);
	if (err < 0)
		goto error;
	*handlep = ctl->ext.handle;
	return 0;

error:
	if (ctl->ext.poll_fd >= 0)
		close(ctl->ext.poll_fd);
	free_elems(ctl);
	free(ctl->path);
	free(ctl->state_id);
	free(ctl->header);
	free(ctl);
	return err;
}

SND_CTL_PLUGIN_SYMBOL(trilvantest);
